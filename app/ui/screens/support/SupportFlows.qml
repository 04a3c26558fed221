import QtQuick
import Velmora

// What SupportActions does (see there), made when first needed.
QtObject {
    id: actions
    property var components: ({})

    function component(file) {
        if (!components[file])
            components[file] = Qt.createComponent(file)
        return components[file]
    }
    function shown(view) { return !!view && view.visible && !!view.Window.window }

    // The chat in the browser; without one, the Live chat screen.
    function openLiveChat(view) {
        Support.openLiveChatFromUi().then(function(result) {
            if (!result.ok && actions.shown(view))
                Nav.openScreen(actions.component("LiveChatScreen.qml"))
        })
    }
    // A new e-mail with the report; without a mail program, the address to write to.
    function emailSupport(view) {
        Support.emailSupportFromUi().then(function(result) {
            if (!result.ok)
                Nav.showMessage(view, result.message)
        })
    }
    // The report and the log on the clipboard and an e-mail that says so; a failure is told.
    function sendLogs(view) {
        Support.sendLogsFromUi().then(function(result) {
            if (!result.ok)
                Nav.showMessage(view, result.message)
        })
    }
    function openLogs() {
        return Nav.openScreen(actions.component("LogsScreen.qml"))
    }
}

import QtQuick
import QtQuick.Controls.Basic as B
import Velmora

// sing-box's output as it was when the screen opened or was last refreshed; it does not
// follow the log. Copy puts the status and the probe results above it.
Screen {
    id: screen
    objectName: "logs"
    title: "Logs"

    property string shownText: "Loading\u2026"

    function load() {
        Support.readLogsFromUi().then(function(result) {
            if (!screen || !screen.Window.window)
                return // closed meanwhile
            screen.shownText = result.ok && result.message === "" ? "No logs yet. Tap Connect first." : result.message
        })
    }
    function copy() {
        Support.copyLogs(screen.shownText)
        Nav.showMessage(screen, "Logs copied")
    }
    Component.onCompleted: load()

    actions: [
        IconButton {
            objectName: "logsRefresh"
            iconName: "refresh"
            label: "Refresh"
            run: function() { screen.load() }
        },
        IconButton {
            objectName: "logsCopy"
            iconName: "copy"
            label: "Copy"
            run: function() { screen.copy() }
        }
    ]

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.leftMargin: Theme.pagePadding
        anchors.rightMargin: Theme.pagePadding
        contentWidth: width
        contentHeight: logText.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar {}

        TextEdit {
            id: logText
            objectName: "logsText"
            width: flick.width
            text: screen.shownText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            horizontalAlignment: TextEdit.AlignLeft
            textFormat: TextEdit.PlainText
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.textOnAccent
            font.family: Theme.monoFamily
            font.pointSize: 11
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Adds the user's own servers: a sing-box configuration, share links, or a subscription's
// https:// address (fetched, then kept and updated), pasted or taken from the clipboard. A
// failed import keeps the dialog and its text.
Dialog {
    id: dialog
    objectName: "importDialog"
    property alias text: field.text
    // The screen that opened the dialog; messages show only while it is on screen.
    property Item view: null
    property bool busy: false

    title: "Import servers"
    defaultAction: null // Enter makes a new line; Ctrl+Enter imports

    function runImport() {
        if (busy)
            return
        busy = true
        Catalogue.importText(field.text).then(function(result) {
            if (!dialog)
                return
            dialog.busy = false
            if (result.ok)
                dialog.close()
            Nav.showMessage(dialog.view, result.message)
        })
    }

    onOpened: field.forceActiveFocus()

    B.ScrollView {
        width: parent.width
        // Eight lines of text and the frame.
        height: Math.ceil(field.font.pixelSize * 1.45 * 8) + field.topPadding + field.bottomPadding
        B.TextArea {
            id: field
            objectName: "importField"
            placeholderText: "Paste sing-box JSON or vless:// hysteria2:// trojan:// links"
            placeholderTextColor: Theme.placeholderText
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.textOnAccent
            font.family: Theme.monoFamily
            font.pixelSize: 13
            wrapMode: TextEdit.Wrap
            selectByMouse: true
            padding: 12
            Accessible.name: "Servers to import"
            Keys.onPressed: function(event) {
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && (event.modifiers & Qt.ControlModifier)) {
                    event.accepted = true
                    dialog.runImport()
                }
            }
            background: Rectangle {
                color: Theme.fieldBackground
                radius: 12
                border.width: field.activeFocus ? 1.5 : 1
                border.color: field.activeFocus ? Theme.accent : Theme.outlineStrong
            }
        }
    }

    buttons: [
        TextButton {
            objectName: "importCancel"
            label: "Cancel"
            run: function() { dialog.close() }
        },
        PrimaryButton {
            objectName: "importConfirm"
            label: "Import"
            iconName: "download"
            compact: true
            busy: dialog.busy
            run: function() { dialog.runImport() }
        }
    ]
}

import QtQuick
import Velmora

// Asks before a device of the account is removed; only "Remove" confirms.
Dialog {
    id: dialog
    objectName: "removeDeviceDialog"
    // The card's name; "device" when the backend sent none.
    property string deviceName: "device"
    property bool thisDevice: false
    // Called after the dialog closed on "Remove".
    property var confirm: null

    title: thisDevice ? "Remove this device?" : "Remove " + deviceName + "?"

    Text {
        objectName: "removeDeviceText"
        width: parent.width
        text: dialog.thisDevice ? "You'll be signed out and disconnected on this computer."
                                : "It will be signed out and its VPN connection stops within about a minute."
        color: Theme.secondaryText
        font.pixelSize: 15
        lineHeight: 1.15
        wrapMode: Text.WordWrap
    }

    buttons: [
        SecondaryButton {
            objectName: "removeCancel"
            label: "Cancel"
            compact: true
            run: function() { dialog.close() }
        },
        SecondaryButton {
            objectName: "removeConfirm"
            label: "Remove"
            iconName: "bin"
            compact: true
            destructive: true
            run: function() {
                const confirm = dialog.confirm
                dialog.close()
                if (confirm)
                    confirm()
            }
        }
    ]
}

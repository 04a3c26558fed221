import QtQuick
import QtQuick.Layouts
import Velmora

// In place of the chat page when no browser opened: the other ways to reach support.
Screen {
    id: screen
    objectName: "liveChat"
    title: "Live chat"

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: Theme.pagePadding
            y: 16
            width: parent.width - 2 * Theme.pagePadding
            spacing: 14

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                width: 96; height: 96; radius: 48
                color: Theme.accentChipPressed
                border.color: Theme.accent
                border.width: 2
                Icon { anchors.centerIn: parent; name: "supportAgent"; size: 48; color: Theme.accent }
            }
            Text {
                objectName: "liveChatHeading"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: "Chat with Velmora"
                color: Theme.text
                font.pixelSize: 22
                font.weight: Font.Bold
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "Live chat opens in a secure window."
                color: Theme.secondaryText
                font.pixelSize: 14
            }
            Card {
                Layout.fillWidth: true
                Row {
                    spacing: 10
                    width: parent.width
                    Icon { name: "info"; size: 20; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "liveChatNote"
                        width: parent.width - 30
                        anchors.verticalCenter: parent.verticalCenter
                        wrapMode: Text.WordWrap
                        text: "Can't load chat? Connect first or email us"
                        color: Theme.text
                        font.pixelSize: 14
                    }
                }
            }
            Text {
                objectName: "liveChatSignedInAs"
                visible: Support.userEmail !== ""
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WrapAnywhere
                text: "Signed in as " + Support.userEmail
                color: Theme.secondaryText
                font.pixelSize: 13
            }
            Text {
                objectName: "liveChatAddress"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: Support.email
                color: Theme.accent
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            PrimaryButton {
                objectName: "liveChatEmail"
                Layout.fillWidth: true
                Layout.topMargin: 8
                label: "Email support"
                iconName: "mail"
                glowing: true
                run: function() { SupportActions.emailSupport(screen) }
            }
            SecondaryButton {
                objectName: "liveChatSendLogs"
                Layout.fillWidth: true
                label: "Send logs"
                iconName: "bug"
                run: function() { SupportActions.sendLogs(screen) }
            }
        }
    }
}

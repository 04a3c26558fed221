import QtQuick
import QtQuick.Layouts
import Velmora

// The home screen: the header, the tunnel status and the current choices.
FocusScope {
    id: screen

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.pagePadding
        spacing: 14

        RowLayout {
            spacing: 10
            Image {
                source: App.assetsUrl + "/brand/logo.png"
                sourceSize: Qt.size(64, 64)
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                mipmap: true
            }
            Wordmark { pixelSize: 22 }
            Item { Layout.fillWidth: true }
        }

        Item { Layout.fillHeight: true }

        Text {
            objectName: "statusTitle"
            text: App.statusTitle
            color: App.status === Vpn.Connected ? Theme.accent : Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 26
            font.weight: Font.Black
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "statusMessage"
            visible: text !== ""
            text: App.statusMessage
            color: App.statusMessage.startsWith("Connected") ? Theme.success : Theme.failure
            font.family: Theme.fontFamily
            font.pixelSize: 14
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }

        Item { Layout.fillHeight: true }

        Card {
            Layout.fillWidth: true
            RowLayout {
                width: parent.width
                Text {
                    objectName: "selection"
                    text: App.selectionLabel
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    Layout.fillWidth: true
                }
            }
        }
        Card {
            Layout.fillWidth: true
            Text {
                objectName: "proxyMode"
                text: App.proxyModeTitle
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 16
                font.weight: Font.Bold
            }
        }
    }
}

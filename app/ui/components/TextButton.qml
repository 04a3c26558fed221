import QtQuick
import Velmora

// A plain text action in the accent colour, with an optional icon before it.
Pressable {
    id: button
    property string label
    property string iconName
    property color tone: Theme.accent

    implicitHeight: 36
    implicitWidth: row.implicitWidth + 20
    Accessible.name: label
    Accessible.role: Accessible.Button

    background: Rectangle {
        radius: 10
        color: button.down ? Theme.surfaceHigh : button.hovered ? Theme.iconButton : "transparent"
        border.width: button.visualFocus ? 1 : 0
        border.color: Theme.accent
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Icon {
                visible: button.iconName !== ""
                name: button.iconName
                size: 16
                color: button.tone
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.label
                color: button.tone
                font.pixelSize: 14
                font.weight: Font.DemiBold
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}

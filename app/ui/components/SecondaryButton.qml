import QtQuick
import Velmora

// Pill-shaped outline button; the destructive variant is drawn in red.
Pressable {
    id: button
    property string label
    property string iconName
    property bool compact: false
    property bool destructive: false
    readonly property color tone: destructive ? Theme.destructive : Theme.accent

    enabled: interactive
    opacity: enabled ? 1 : 0.35
    implicitHeight: compact ? 36 : 50
    implicitWidth: row.implicitWidth + (compact ? 32 : 44)
    Accessible.name: label
    Accessible.role: Accessible.Button

    background: Rectangle {
        radius: height / 2
        color: button.down ? Qt.alpha(button.tone, 0.16)
                           : button.hovered ? Qt.alpha(button.tone, 0.08) : "transparent"
        border.color: button.tone
        border.width: 1.5
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Icon {
                visible: button.iconName !== ""
                name: button.iconName
                size: button.compact ? 16 : 20
                color: button.tone
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                text: button.label
                color: button.tone
                font.pixelSize: button.compact ? 13 : 16
                font.weight: Font.Bold
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}

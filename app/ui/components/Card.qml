import QtQuick
import Velmora

// Rounded dark panel. With an action the whole card is the control; highlighted cards
// get an accent border, a soft accent glow and a faint gold tint at the top.
Pressable {
    id: card
    property bool highlighted: false
    property real borderWidth: 1
    default property alias content: inner.data

    padding: 16
    implicitWidth: inner.childrenRect.width + leftPadding + rightPadding
    implicitHeight: inner.childrenRect.height + topPadding + bottomPadding

    background: Item {
        SoftGlow {
            anchors.fill: parent
            radius: Theme.radius
            blur: 6
            color: Theme.accent
            opacity: card.highlighted ? 0.3 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
        }
        Rectangle {
            anchors.fill: parent
            radius: Theme.radius
            color: card.down && card.interactive ? Theme.iconButton : card.hovered ? Theme.cardHover : Theme.card
            // Keyboard focus: a wider accent border.
            border.width: card.visualFocus ? 2 : card.borderWidth
            border.color: card.highlighted || card.visualFocus ? Theme.accent : Theme.cardBorder
            Behavior on border.color { ColorAnimation { duration: 180 } }
            Rectangle {
                anchors.fill: parent
                anchors.margins: 1
                radius: Theme.radius - 1
                visible: card.highlighted
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.alpha(Theme.accent, 0x1F / 255) }
                    GradientStop { position: 0.45; color: Qt.alpha(Theme.accent, 0) }
                }
            }
        }
    }
    contentItem: Item { id: inner }
}

import QtQuick
import Velmora
import QtQuick.Templates as T

// A square 40 px dark button with a dim white icon.
Pressable {
    id: button
    property string iconName
    property string label
    pressedScale: 0.9
    implicitWidth: 40
    implicitHeight: 40
    Accessible.name: label
    Accessible.role: Accessible.Button
    // The attached tool tip makes the style's one only when first shown.
    T.ToolTip.visible: hovered && label !== ""
    T.ToolTip.text: label
    T.ToolTip.delay: 600

    background: Rectangle {
        radius: 12
        color: button.down ? Theme.controlPressed : button.hovered ? Theme.controlHover : Theme.iconButton
        border.width: button.visualFocus ? 1 : 0
        border.color: Theme.accent
    }
    contentItem: Item {
        Icon { anchors.centerIn: parent; name: button.iconName; size: 20; color: Qt.alpha(Theme.text, 0xC8 / 255) }
    }
}

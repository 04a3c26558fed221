import QtQuick
import Velmora
import QtQuick.Templates as T

// A round "?" that opens the help sheet of its topic: 18 px beside titles, 20 px in app bars.
Pressable {
    id: button
    property string topic
    property int size: 18

    objectName: "help:" + topic
    pressedScale: 0.9
    // A larger target than the drawn ring.
    implicitWidth: size + 10
    implicitHeight: size + 10
    Accessible.name: Help.tooltip(topic)
    Accessible.role: Accessible.Button
    T.ToolTip.visible: hovered
    T.ToolTip.text: Help.tooltip(topic)
    T.ToolTip.delay: 600
    run: function() {
        if (Help.topic(button.topic).title !== undefined)
            Nav.showSheet(sheet, { topic: button.topic })
    }

    Component { id: sheet; HelpTopicSheet {} }

    contentItem: Item {
        Rectangle {
            anchors.centerIn: parent
            width: button.size
            height: button.size
            radius: width / 2
            color: button.hovered ? Qt.alpha(Theme.accent, 0x26 / 255) : "transparent"
            border.width: 1.5
            border.color: Theme.accent
            Text {
                anchors.centerIn: parent
                text: "?"
                color: Theme.accent
                font.pixelSize: Math.round(button.size * 0.62)
                font.weight: Font.Bold
            }
        }
    }
}

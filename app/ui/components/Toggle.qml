import QtQuick
import Velmora
import QtQuick.Controls.Basic as B

// An on/off switch: an accent track with a black knob when on, grey when off.
B.Switch {
    id: toggle
    padding: 0
    implicitWidth: 40
    implicitHeight: 32
    indicator: Rectangle {
        x: toggle.leftPadding
        y: (toggle.height - height) / 2
        implicitWidth: 40
        implicitHeight: 22
        radius: 11
        color: toggle.checked ? Theme.accent : Theme.switchTrack
        border.width: toggle.visualFocus ? 2 : 0
        border.color: Theme.text
        Behavior on color { ColorAnimation { duration: Motion.reduced ? 0 : 120 } }
        Rectangle {
            width: 16
            height: 16
            radius: 8
            y: 3
            x: toggle.checked ? parent.width - width - 3 : 3
            color: toggle.checked ? Theme.textOnAccent : Theme.knob
            Behavior on x { NumberAnimation { duration: Motion.reduced ? 0 : 120 } }
        }
    }
    contentItem: Item {}
}

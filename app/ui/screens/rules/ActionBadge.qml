import QtQuick
import Velmora

// A rule's action: its label in small heavy letters of the action's colour on a faint tint
// of the same colour.
Rectangle {
    id: badge
    property string label
    property color tone: Theme.accent

    implicitWidth: badgeText.implicitWidth + 16
    implicitHeight: 22
    radius: 6
    color: Qt.alpha(tone, 0.14)
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Text {
        id: badgeText
        anchors.centerIn: parent
        text: badge.label
        color: badge.tone
        font.pixelSize: 11
        font.weight: Font.Black
        font.letterSpacing: 0.4
    }
}

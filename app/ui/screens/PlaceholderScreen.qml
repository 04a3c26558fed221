import QtQuick
import Velmora

// Stands in for a screen that is not part of this build yet.
Screen {
    Text {
        anchors.centerIn: parent
        width: parent.width - 2 * Theme.pagePadding
        text: "Coming in a later update."
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: 15
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
    }
}

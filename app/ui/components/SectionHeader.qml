import QtQuick
import Velmora

// Opens a group of rows: upper case, accent, small heavy letters with wide spacing.
Text {
    property string label
    text: label.toUpperCase()
    color: Theme.accent
    font.pixelSize: 12
    font.weight: Font.Black
    font.letterSpacing: 1.8
    topPadding: 12
    bottomPadding: 4
    Accessible.role: Accessible.Heading
}

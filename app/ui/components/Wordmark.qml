import QtQuick
import Velmora

// "Velmora" in bold, its last part in the accent colour.
Row {
    property real pixelSize: 30
    Accessible.role: Accessible.StaticText
    Accessible.name: "Velmora"
    Text {
        text: "Vel"
        color: Theme.text
        font.pixelSize: parent.pixelSize
        font.weight: Font.Black
    }
    Text {
        text: "mora"
        color: Theme.accent
        font.pixelSize: parent.pixelSize
        font.weight: Font.Black
    }
}

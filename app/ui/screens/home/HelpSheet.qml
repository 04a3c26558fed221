import QtQuick
import Velmora

// What to try when connecting fails, opened from the home screen's "Need help?".
Sheet {
    Text {
        objectName: "helpSheetTitle"
        width: parent.width
        text: "Can't connect?"
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 19
        font.weight: Font.Bold
    }
}

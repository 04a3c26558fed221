import QtQuick
import Velmora
import QtQuick.Layouts

// A full screen opened on top of the current one: an app bar with a back arrow and the
// title, then the content.
FocusScope {
    id: screen
    property string title
    default property alias content: body.data
    // Icon buttons at the right end of the app bar.
    property alias actions: actionRow.data

    Rectangle { anchors.fill: parent; color: Theme.page }

    RowLayout {
        id: bar
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        height: 48
        spacing: 8
        IconButton {
            objectName: "back"
            iconName: "arrowBack"
            label: "Back"
            run: function() { Nav.back() }
        }
        Text {
            text: screen.title
            color: Theme.text
            font.pixelSize: 19
            font.weight: Font.Bold
            Layout.fillWidth: true
        }
        Row { id: actionRow; spacing: 4 }
    }
    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: bar.bottom; bottom: parent.bottom; topMargin: 8 }
    }
}

import QtQuick
import Velmora
import QtQuick.Shapes
import "Icons.js" as Icons

// A line icon by name, scaled to `size` and drawn in `color`.
Item {
    id: root
    property string name
    property color color: Theme.text
    property real size: 24
    property real strokeWidth: 2

    implicitWidth: size
    implicitHeight: size

    Shape {
        anchors.centerIn: parent
        width: 24
        height: 24
        scale: root.size / 24
        antialiasing: true
        ShapePath {
            strokeColor: root.color
            strokeWidth: root.strokeWidth
            fillColor: Icons.filled[root.name] ? root.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: Icons.paths[root.name] || "" }
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Velmora

// A small turning arc for something that is still on its way; it stands still when the
// desktop asks for reduced motion.
Item {
    id: spinner
    property color color: Theme.accent
    property real size: 14
    implicitWidth: size
    implicitHeight: size
    Accessible.role: Accessible.Animation
    Accessible.name: "Measuring"

    Shape {
        id: arc
        anchors.fill: parent
        antialiasing: true
        ShapePath {
            strokeColor: spinner.color
            strokeWidth: Math.max(1.5, spinner.size / 7)
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: spinner.size / 2
                centerY: spinner.size / 2
                radiusX: spinner.size / 2 - 1.5
                radiusY: spinner.size / 2 - 1.5
                startAngle: -90
                sweepAngle: 270
            }
        }
        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible && !Motion.reduced
        }
    }
}

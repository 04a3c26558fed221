import QtQuick
import Velmora

// A message at the bottom of the screen for 4 seconds: one line, or up to three when it is
// longer (wrapped at word boundaries, elided only beyond the third line).
Rectangle {
    id: toast
    property alias text: label.text
    function show(message) {
        label.text = message
        toast.opacity = 1
        timer.restart()
    }

    objectName: "toast"
    visible: opacity > 0
    opacity: 0
    Behavior on opacity { NumberAnimation { duration: Motion.reduced ? 0 : 160 } }
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 28
    width: Math.min(parent.width - 40, label.implicitWidth + 36)
    height: Math.max(44, label.height + 24)
    radius: 12
    color: Theme.surfaceHigh
    border.color: Theme.outline
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Text {
        id: label
        objectName: "toastText"
        anchors.centerIn: parent
        width: parent.width - 36
        color: Theme.text
        font.pixelSize: 14
        wrapMode: Text.Wrap
        maximumLineCount: 3
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
    }
    Timer { id: timer; interval: 4000; onTriggered: toast.opacity = 0 }
}

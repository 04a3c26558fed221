import QtQuick
import Velmora
import QtQuick.Controls.Basic as B
import QtQuick.Templates as T

// A panel that slides up from the bottom. It closes when dragged down, when the user taps
// outside it, on Escape, or by its own button (call close()). The frame is transparent;
// the sheet draws its own rounded panel.
B.Drawer {
    id: sheet
    default property alias content: body.data
    property bool destroyOnClose: true

    edge: Qt.BottomEdge
    modal: true
    dragMargin: 0
    width: parent ? parent.width : 0
    height: Math.min(panel.implicitHeight, parent ? parent.height * 0.92 : panel.implicitHeight)
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    background: Item {}
    T.Overlay.modal: Rectangle { color: "#99000000" }

    onClosed: if (destroyOnClose) sheet.destroy()

    contentItem: Rectangle {
        id: panel
        implicitHeight: body.childrenRect.height + 44
        color: Theme.card
        radius: 24
        border.color: Theme.cardBorder
        // Square off the bottom corners.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 24; color: Theme.card }
        Rectangle {
            width: 40; height: 4; radius: 2
            color: "#3A3A3A"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 10
        }
        Item {
            id: body
            x: Theme.pagePadding
            y: 28
            width: parent.width - 2 * Theme.pagePadding
            height: childrenRect.height
        }
    }
}

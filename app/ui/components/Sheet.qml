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
    // An accent outline and glow instead of the plain border.
    property bool outlined: false

    edge: Qt.BottomEdge
    modal: true
    dragMargin: 0
    width: parent ? parent.width : 0
    height: Math.min(panel.implicitHeight, parent ? parent.height * 0.92 : panel.implicitHeight)
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    background: Item {}
    T.Overlay.modal: Rectangle { color: Theme.sheetScrim }

    onClosed: if (destroyOnClose) sheet.destroy()

    contentItem: Rectangle {
        id: panel
        implicitHeight: body.childrenRect.height + 44
        color: Theme.card
        radius: 24
        border.color: sheet.outlined ? Theme.accent : Theme.cardBorder
        border.width: sheet.outlined ? 1.5 : 1
        // The glow: a soft accent light around the outline.
        SoftGlow {
            visible: sheet.outlined
            z: -1
            anchors.fill: parent
            radius: 24
            blur: 8
            color: Theme.accent
            opacity: 0.3
        }
        // Square off the bottom corners.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 24; color: Theme.card }
        Rectangle {
            width: 40; height: 4; radius: 2
            color: Theme.outlineStrong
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

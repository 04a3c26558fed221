import QtQuick
import Velmora
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import QtQuick.Templates as T

// A modal dialog over the current screen. Enter runs `defaultAction`; Escape closes it.
B.Popup {
    id: dialog
    property string title
    property var defaultAction: null
    default property alias content: body.data
    property alias buttons: buttonRow.data
    property bool destroyOnClose: true

    modal: true
    focus: true
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 40, 420) : 360
    padding: 22
    closePolicy: T.Popup.CloseOnEscape
    T.Overlay.modal: Rectangle { color: Theme.dialogScrim }
    onClosed: if (destroyOnClose) dialog.destroy()

    background: Rectangle { color: Theme.card; radius: 20; border.color: Theme.cardBorder }

    contentItem: ColumnLayout {
        spacing: 16
        focus: true
        Keys.onReturnPressed: if (dialog.defaultAction) dialog.defaultAction.call(null)
        Keys.onEnterPressed: if (dialog.defaultAction) dialog.defaultAction.call(null)
        Text {
            visible: dialog.title !== ""
            text: dialog.title
            color: Theme.text
            font.pixelSize: 19
            font.weight: Font.Bold
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
        }
        Item {
            id: body
            Layout.fillWidth: true
            implicitHeight: childrenRect.height
        }
        RowLayout {
            id: buttonRow
            spacing: 10
            Layout.alignment: Qt.AlignRight
        }
    }
}

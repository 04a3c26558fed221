import QtQuick
import Velmora
import QtQuick.Layouts

// A selectable card: icon or emoji, title (with a lock when locked), sub-line, an optional
// trailing control, and a check mark while selected.
Card {
    id: option
    property string iconName
    property string emoji
    property string title
    property string subtitle
    property bool selected: false
    property bool locked: false
    property Component trailing: null

    highlighted: selected
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: selected

    RowLayout {
        width: option.availableWidth
        spacing: 14
        // One column for the titles: the emoji or icon sits in a slot of fixed width.
        Item {
            visible: option.emoji !== "" || option.iconName !== ""
            implicitWidth: 34
            implicitHeight: 34
            Layout.alignment: Qt.AlignVCenter
            Text {
                visible: option.emoji !== ""
                anchors.centerIn: parent
                text: option.emoji
                font.pixelSize: 26
            }
            Icon {
                visible: option.emoji === "" && option.iconName !== ""
                anchors.centerIn: parent
                name: option.iconName
                color: Theme.accent
            }
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            RowLayout {
                spacing: 6
                Text {
                    objectName: option.objectName + ":title"
                    text: option.title
                    color: Theme.text
                    font.pixelSize: 16
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                    Layout.fillWidth: false
                }
                Icon { visible: option.locked; name: "lock"; size: 14; color: Theme.secondaryText }
            }
            Text {
                visible: text !== ""
                text: option.subtitle
                color: Theme.secondaryText
                font.pixelSize: 13
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Loader { sourceComponent: option.trailing; Layout.alignment: Qt.AlignVCenter }
        Icon {
            name: "check"
            color: Theme.accent
            opacity: option.selected ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
            Layout.alignment: Qt.AlignVCenter
        }
    }
}

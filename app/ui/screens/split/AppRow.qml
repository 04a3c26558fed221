import QtQuick
import QtQuick.Layouts
import Velmora

// One installed application: its icon (or a tile with the name's first letter), the name,
// the identifier, and a check box that shows whether it is selected. Tapping toggles it.
Card {
    id: row
    required property string identifier
    required property string name
    required property string initial
    required property string iconUrl
    required property bool selected

    objectName: "app:" + identifier
    padding: 12
    run: function() { SplitApps.toggle(row.identifier) }
    Accessible.role: Accessible.CheckBox
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: selected

    RowLayout {
        width: row.availableWidth
        spacing: 12

        Item {
            implicitWidth: 40
            implicitHeight: 40
            Layout.alignment: Qt.AlignVCenter
            Image {
                objectName: "appIcon:" + row.identifier
                visible: row.iconUrl !== ""
                anchors.fill: parent
                source: row.iconUrl
                sourceSize { width: 80; height: 80 }
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            Rectangle {
                objectName: "appInitial:" + row.identifier
                visible: row.iconUrl === ""
                anchors.fill: parent
                radius: 10
                color: Theme.badgeFill
                border.color: Theme.badgeBorder
                Text {
                    anchors.centerIn: parent
                    text: row.initial
                    color: Theme.accent
                    font.pixelSize: 18
                    font.weight: Font.Bold
                }
            }
        }

        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                objectName: "appName:" + row.identifier
                text: row.name
                color: Theme.text
                font.pixelSize: 15
                font.weight: Font.Bold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: row.identifier
                color: Theme.secondaryText
                font.pixelSize: 12
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }

        Rectangle {
            objectName: "appCheck:" + row.identifier
            readonly property bool checked: row.selected
            implicitWidth: 22
            implicitHeight: 22
            radius: 6
            color: row.selected ? Theme.accent : "transparent"
            border.width: row.selected ? 0 : 2
            border.color: Theme.handle
            Layout.alignment: Qt.AlignVCenter
            Behavior on color { ColorAnimation { duration: Motion.reduced ? 0 : 180 } }
            Icon {
                anchors.centerIn: parent
                name: "check"
                size: 16
                strokeWidth: 3
                color: Theme.textOnAccent
                opacity: row.selected ? 1 : 0
                scale: row.selected ? 1 : 0.6
                Behavior on opacity { NumberAnimation { duration: Motion.reduced ? 0 : 180 } }
                Behavior on scale { NumberAnimation { duration: Motion.reduced ? 0 : 180; easing.type: Easing.OutBack } }
            }
        }
    }
}

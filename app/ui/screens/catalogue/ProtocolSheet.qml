import QtQuick
import QtQuick.Layouts
import Velmora

// The protocols one location offers; the current choice carries a check mark.
Sheet {
    id: sheet
    objectName: "protocolSheet"
    property LocationPicker picker
    property string locationId
    property string name
    readonly property var rows: picker ? picker.protocolRows(locationId) : []

    ColumnLayout {
        width: parent.width
        spacing: 8
        RowLayout {
            id: heading
            spacing: 6
            Layout.fillWidth: true
            Layout.bottomMargin: 6
            Text {
                text: "Protocol · " + sheet.name
                color: Theme.text
                font.pixelSize: 19
                font.weight: Font.Bold
                elide: Text.ElideRight
                // Leaves room for the help button beside it.
                Layout.maximumWidth: heading.width - 34
            }
            HelpButton { topic: "protocol" }
            Item { Layout.fillWidth: true }
        }
        Repeater {
            model: sheet.rows
            Card {
                id: row
                required property var modelData
                objectName: "protocol:" + modelData.key
                Layout.fillWidth: true
                highlighted: modelData.current
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checked: modelData.current
                run: function() {
                    sheet.picker.chooseProtocol(sheet.locationId, row.modelData.key)
                    sheet.close()
                }
                RowLayout {
                    width: parent.width
                    Text {
                        text: row.modelData.label
                        color: Theme.text
                        font.pixelSize: 16
                        font.weight: Font.DemiBold
                        Layout.fillWidth: true
                    }
                    Icon {
                        objectName: "current"
                        visible: row.modelData.current
                        name: "checkCircle"
                        color: Theme.accent
                    }
                }
            }
        }
        Item { implicitHeight: 8 }
    }
}

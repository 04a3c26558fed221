import QtQuick
import Velmora
import QtQuick.Layouts

// Icon, title, optional help button, value text, and at the end the trailing control,
// else a chevron when the row can be tapped.
Card {
    id: row
    property string iconName
    property string title
    property string helpTopic
    property string value
    property Component trailing: null

    padding: 14
    Accessible.name: title

    RowLayout {
        width: row.availableWidth
        spacing: 12
        Icon { name: row.iconName; color: Theme.accent; Layout.alignment: Qt.AlignVCenter }
        Text {
            text: row.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: Font.DemiBold
        }
        HelpButton {
            visible: row.helpTopic !== ""
            topic: row.helpTopic
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: row.objectName !== "" ? row.objectName + "Value" : ""
            text: row.value
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: 14
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
            Layout.fillWidth: true
        }
        Loader { active: row.trailing !== null; sourceComponent: row.trailing }
        Icon {
            visible: row.trailing === null && row.interactive
            name: "chevronRight"
            size: 18
            color: Theme.secondaryText
        }
    }
}

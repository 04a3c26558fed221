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
        id: line
        width: row.availableWidth
        spacing: 12
        Icon { id: leading; name: row.iconName; color: Theme.accent; Layout.alignment: Qt.AlignVCenter }
        Text {
            id: titleText
            text: row.title
            color: Theme.text
            font.pixelSize: 15
            font.weight: Font.DemiBold
            // A long title gives way before the help button, the switch or the chevron do.
            elide: Text.ElideRight
            Layout.preferredWidth: Math.max(60, Math.min(implicitWidth, line.width - leading.width - 2 * line.spacing
                                                         - (help.visible ? help.width + line.spacing : 0)
                                                         - (end.active ? end.width + line.spacing : 0)
                                                         - (chevron.visible ? chevron.width + line.spacing : 0)))
        }
        HelpButton {
            id: help
            visible: row.helpTopic !== ""
            topic: row.helpTopic
            Layout.alignment: Qt.AlignVCenter
        }
        Text {
            objectName: row.objectName !== "" ? row.objectName + "Value" : ""
            text: row.value
            color: Theme.secondaryText
            font.pixelSize: 14
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignRight
            // What the title leaves.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
        }
        Loader { id: end; active: row.trailing !== null; sourceComponent: row.trailing }
        Icon {
            id: chevron
            visible: row.trailing === null && row.interactive
            name: "chevronRight"
            size: 18
            color: Theme.secondaryText
        }
    }
}

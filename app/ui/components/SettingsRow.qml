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
    signal helpRequested(string topic)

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
        Pressable {
            visible: row.helpTopic !== ""
            objectName: "help-" + row.helpTopic
            run: function() { row.helpRequested(row.helpTopic) }
            pressedScale: 0.9
            implicitWidth: 22
            implicitHeight: 22
            Accessible.name: "Help"
            contentItem: Icon { name: "help"; size: 18; color: Theme.accent }
        }
        Text {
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

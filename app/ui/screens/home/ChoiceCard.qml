import QtQuick
import QtQuick.Layouts
import Velmora

// A home card that shows one current choice and opens the screen that changes it: a 44 px
// lead (a badge on a dark gold tile, or an icon on its own), a title over a sub-line, and a
// chevron. Every card's lead is as wide, so the titles start in one column. Its parts are
// named after the card: "serverCard" holds "serverBadge", "serverTitle" and "serverSubLine".
Card {
    id: card
    property string badge
    property string iconName
    property string title
    property string subLine
    readonly property string part: objectName.replace(/Card$/, "")

    padding: 14
    Accessible.role: Accessible.Button

    RowLayout {
        width: parent.width
        spacing: 14
        Item {
            implicitWidth: 44
            implicitHeight: 44
            Rectangle {
                visible: card.iconName === ""
                anchors.fill: parent
                radius: 12
                color: Theme.badgeFill
                border.color: Theme.badgeBorder
                Text {
                    objectName: card.part + "Badge"
                    anchors.centerIn: parent
                    text: card.badge
                    font.pixelSize: 22
                    color: Theme.accent
                }
            }
            Icon {
                visible: card.iconName !== ""
                anchors.centerIn: parent
                name: card.iconName
                color: Theme.accent
                size: 26
            }
        }
        ColumnLayout {
            spacing: 3
            Layout.fillWidth: true
            Text {
                objectName: card.part + "Title"
                text: card.title
                color: Theme.text
                font.pixelSize: 16
                font.weight: Font.Bold
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: card.part + "SubLine"
                text: card.subLine
                color: Theme.secondaryText
                font.pixelSize: 13
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        Icon { name: "chevronRight"; size: 20; color: Theme.secondaryText }
    }
}

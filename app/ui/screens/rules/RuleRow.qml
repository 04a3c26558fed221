import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// One rule of the rules screen: its type, value and action, a switch and a menu. Tapping it
// edits the rule; swiping it towards the start edge reveals a delete icon and completing the
// swipe deletes it.
Item {
    id: row
    // {id, type, typeLabel, icon, value, action, actionLabel, actionColour, enabled}
    required property var rule
    signal editRequested(var rule)

    objectName: "ruleSwipe:" + rule.id
    implicitHeight: card.implicitHeight

    // A change of the rules rebuilds the rows: act once the handler that asked has returned.
    // (Through call(): the QML tools of Qt 6.4 take Qt.callLater for a property.)
    function later(work) { Qt.callLater.call(Qt, work) }
    function remove() {
        const id = row.rule.id
        later(function() { Rules.remove(id) })
    }

    // An entry of the menu, its label in `tone`.
    component MenuEntry: B.MenuItem {
        id: entry
        property color tone: Theme.text
        implicitHeight: 40
        contentItem: Text {
            leftPadding: 8
            text: entry.text
            color: entry.tone
            font.pixelSize: 14
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: entry.highlighted || entry.down ? Theme.highlight : "transparent"
        }
    }

    // Revealed by the swipe, behind the card.
    Rectangle {
        objectName: "ruleDeleteBehind:" + row.rule.id
        anchors.fill: parent
        radius: Theme.radius
        color: Theme.failure
        visible: card.x < 0
        Icon {
            name: "bin"
            color: Theme.text
            size: 22
            anchors.right: parent.right
            anchors.rightMargin: 22
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // On the row, not the card: the card stays a plain button for taps.
    DragHandler {
        id: swipe
        target: card
        yAxis.enabled: false
        xAxis.minimum: -row.width
        xAxis.maximum: 0
        onActiveChanged: {
            if (active)
                return
            if (card.x < -row.width * 0.4) {
                card.x = -row.width
                row.remove()
            } else {
                card.x = 0
            }
        }
    }

    Card {
        id: card
        objectName: "rule:" + row.rule.id
        width: row.width
        padding: 12
        leftPadding: 14
        opacity: row.rule.enabled ? 1 : 0.5
        run: function() { row.editRequested(row.rule) }
        Accessible.role: Accessible.Button
        Accessible.name: row.rule.value + ", " + row.rule.typeLabel + ", " + row.rule.actionLabel
                         + (row.rule.enabled ? "" : ", off")
        Behavior on x {
            enabled: !swipe.active
            NumberAnimation { duration: Motion.reduced ? 0 : 160; easing.type: Easing.OutCubic }
        }

        RowLayout {
            width: card.availableWidth
            spacing: 12
            Icon {
                name: row.rule.icon
                color: Theme.accent
                size: 22
                Layout.alignment: Qt.AlignVCenter
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "ruleValue:" + row.rule.id
                    text: row.rule.value
                    color: Theme.text
                    font.pixelSize: 15
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Text {
                    text: row.rule.typeLabel
                    color: Theme.secondaryText
                    font.pixelSize: 12
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            ActionBadge {
                objectName: "ruleAction:" + row.rule.id
                label: row.rule.actionLabel
                tone: row.rule.actionColour
                Layout.alignment: Qt.AlignVCenter
            }
            Toggle {
                id: toggle
                objectName: "ruleSwitch:" + row.rule.id
                checked: row.rule.enabled
                Accessible.name: row.rule.enabled ? "Turn this rule off" : "Turn this rule on"
                Layout.alignment: Qt.AlignVCenter
                onToggled: {
                    const id = row.rule.id
                    const on = toggle.checked
                    row.later(function() { Rules.setEnabled(id, on) })
                }
            }
            Pressable {
                id: menuButton
                objectName: "ruleMenu:" + row.rule.id
                pressedScale: 0.9
                implicitWidth: 28
                implicitHeight: 32
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "More for " + row.rule.value
                Layout.alignment: Qt.AlignVCenter
                run: function() { menu.popup(menuButton, menuButton.width - menu.width, menuButton.height) }
                background: Rectangle {
                    radius: 8
                    color: menuButton.down ? Theme.controlPressed : menuButton.hovered ? Theme.controlHover : "transparent"
                }
                contentItem: Item {
                    Icon { anchors.centerIn: parent; name: "moreVert"; size: 20; color: Qt.alpha(Theme.text, 0xC8 / 255) }
                }
            }
        }
    }

    B.Menu {
        id: menu
        width: 150
        padding: 6
        background: Rectangle {
            implicitWidth: 150
            radius: 12
            color: Theme.surfaceRaised
            border.color: Theme.outline
        }
        MenuEntry {
            objectName: "ruleEdit:" + row.rule.id
            text: "Edit"
            onTriggered: row.editRequested(row.rule)
        }
        MenuEntry {
            objectName: "ruleDelete:" + row.rule.id
            text: "Delete"
            tone: Theme.destructive
            onTriggered: row.remove()
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// The user's routing rules: a search, the synchronisation's state and the rules, or an
// invitation to add the first one. Opening the screen starts a synchronisation.
Screen {
    id: screen
    objectName: "rules"
    title: "Cloud Rules"
    actions: [ HelpButton { topic: "cloud_rules"; size: 20 } ]

    property string search: ""
    // Bumped on every change of the rules: the rows are asked for again.
    property int revision: 0
    // (The revision is part of the expression: a bare read of it is compiled away with the
    // dependency it was there for.)
    readonly property var rows: screen.revision >= 0 ? Rules.rows(screen.search) : []

    Connections {
        target: Rules
        function onChanged() { screen.revision++ }
    }
    Component.onCompleted: Rules.sync()

    // `rule`: a row of Rules.rows(), or null for a new rule.
    function openEditor(rule) {
        return Nav.showSheet(editor, { rule: rule || null, view: screen })
    }
    Component { id: editor; RuleEditorSheet {} }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.pagePadding
        anchors.rightMargin: Theme.pagePadding
        spacing: 12

        RowLayout {
            spacing: 10
            Layout.fillWidth: true
            B.TextField {
                id: searchField
                objectName: "rulesSearch"
                placeholderText: "Search rules"
                placeholderTextColor: Theme.placeholderText
                color: Theme.text
                selectionColor: Theme.accent
                selectedTextColor: Theme.textOnAccent
                font.pixelSize: 14
                selectByMouse: true
                leftPadding: 40
                rightPadding: 12
                implicitHeight: 42
                Layout.fillWidth: true
                Accessible.name: "Search rules"
                onTextChanged: screen.search = text
                background: Rectangle {
                    color: Theme.searchBackground
                    radius: 12
                    border.width: searchField.activeFocus ? 1.5 : 1
                    border.color: searchField.activeFocus ? Theme.accent : Theme.cardBorder
                    Icon {
                        name: "search"
                        size: 18
                        color: Theme.secondaryText
                        x: 13
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
            }
            PrimaryButton {
                objectName: "rulesAdd"
                label: "Add"
                iconName: "plus"
                compact: true
                run: function() { screen.openEditor(null) }
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Icon {
                objectName: "rulesCloud"
                name: Rules.signedIn ? "cloudCheck" : "cloudOff"
                size: 18
                color: Rules.signedIn ? Theme.accent : Theme.secondaryText
                Accessible.role: Accessible.Graphic
                Accessible.name: Rules.signedIn ? "Synchronised with your account" : "Not synchronised"
            }
            Text {
                objectName: "rulesStatus"
                text: Rules.statusText
                color: Theme.secondaryText
                font.pixelSize: 13
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: "rulesCount"
                text: Rules.activeCount + " / " + Rules.limit
                color: Theme.secondaryText
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // No rules at all.
            Flickable {
                id: emptyView
                objectName: "rulesEmpty"
                visible: Rules.activeCount === 0
                anchors.fill: parent
                contentHeight: emptyColumn.implicitHeight + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: emptyColumn
                    width: emptyView.width
                    spacing: 0

                    Rectangle {
                        width: 88
                        height: 88
                        radius: 44
                        color: Theme.badgeFill
                        border.color: Theme.badgeBorder
                        Layout.alignment: Qt.AlignHCenter
                        Layout.topMargin: 24
                        Icon { anchors.centerIn: parent; name: "ruleList"; size: 42; color: Theme.accent }
                    }
                    Text {
                        text: "No rules yet"
                        color: Theme.text
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Layout.topMargin: 18
                    }
                    Text {
                        text: "Decide how specific sites and apps connect. Your rules beat Smart Routing and sync across your devices."
                        color: Theme.secondaryText
                        font.pixelSize: 14
                        lineHeight: 1.25
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 8
                    }
                    Repeater {
                        model: [
                            { value: "google.com", action: 0 },
                            { value: "wechat.com", action: 1 },
                            { value: "doubleclick.net", action: 2 }
                        ]
                        Rectangle {
                            required property var modelData
                            required property int index
                            readonly property var action: Rules.actions[modelData.action]
                            implicitHeight: 46
                            radius: 12
                            color: Theme.card
                            border.color: Theme.cardBorder
                            Layout.fillWidth: true
                            Layout.topMargin: index === 0 ? 22 : 8
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.value + " → " + action.label
                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 16
                                anchors.rightMargin: 12
                                spacing: 10
                                Text {
                                    text: modelData.value
                                    color: Theme.text
                                    font.pixelSize: 14
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Icon { name: "arrowForward"; size: 16; color: Theme.secondaryText }
                                ActionBadge { label: action.label; tone: action.colour }
                            }
                        }
                    }
                    PrimaryButton {
                        objectName: "rulesAddFirst"
                        label: "Add your first rule"
                        iconName: "plus"
                        glowing: true
                        Layout.fillWidth: true
                        Layout.topMargin: 26
                        run: function() { screen.openEditor(null) }
                    }
                }
            }

            Text {
                objectName: "rulesNoMatch"
                visible: Rules.activeCount > 0 && screen.rows.length === 0
                anchors.centerIn: parent
                text: "No rules match your search"
                color: Theme.secondaryText
                font.pixelSize: 15
            }

            Flickable {
                id: list
                objectName: "rulesList"
                visible: screen.rows.length > 0
                anchors.fill: parent
                contentHeight: rowColumn.implicitHeight + 24
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }

                Column {
                    id: rowColumn
                    width: list.width
                    spacing: 10
                    Repeater {
                        objectName: "ruleRows"
                        model: screen.rows
                        RuleRow {
                            required property var modelData
                            rule: modelData
                            width: rowColumn.width
                            onEditRequested: function(rule) { screen.openEditor(rule) }
                        }
                    }
                }
            }
        }
    }
}

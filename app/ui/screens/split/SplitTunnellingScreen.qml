import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Split tunnelling: whether the picked applications bypass the tunnel or are the only ones in
// it, and which applications those are. The screen edits its own copy (SplitApps), opened from
// the stored settings; every change is stored at once.
Screen {
    id: screen
    objectName: "splitTunnelling"
    title: "Split Tunneling"
    actions: [ HelpButton { topic: "split"; size: 20 } ]

    property int session: 0
    Component.onCompleted: screen.session = SplitApps.openStored()
    Component.onDestruction: SplitApps.close(screen.session)

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.pagePadding
        anchors.rightMargin: Theme.pagePadding
        spacing: 12

        Repeater {
            model: SplitApps.modes
            Card {
                id: modeCard
                required property var modelData
                readonly property bool chosen: SplitApps.mode === modelData.mode
                objectName: "splitMode:" + (modelData.mode === Vpn.Only ? "only" : "bypass")
                highlighted: chosen
                padding: 14
                Layout.fillWidth: true
                run: function() { SplitApps.chooseMode(modeCard.modelData.mode) }
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.title
                Accessible.checkable: true
                Accessible.checked: chosen

                RowLayout {
                    width: modeCard.availableWidth
                    spacing: 14
                    // The radio mark: filled accent when chosen, an empty secondary ring otherwise.
                    Rectangle {
                        implicitWidth: 22
                        implicitHeight: 22
                        radius: 11
                        color: "transparent"
                        border.width: 2
                        border.color: modeCard.chosen ? Theme.accent : Theme.secondaryText
                        Layout.alignment: Qt.AlignVCenter
                        Behavior on border.color { ColorAnimation { duration: Motion.reduced ? 0 : 180 } }
                        Rectangle {
                            anchors.centerIn: parent
                            width: 12
                            height: 12
                            radius: 6
                            color: Theme.accent
                            opacity: modeCard.chosen ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: Motion.reduced ? 0 : 180 } }
                        }
                    }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        Text {
                            text: modeCard.modelData.title
                            color: Theme.text
                            font.pixelSize: 15
                            font.weight: Font.Bold
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Text {
                            text: modeCard.modelData.subtitle
                            color: Theme.secondaryText
                            font.pixelSize: 13
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }

        B.TextField {
            id: searchField
            objectName: "splitSearch"
            placeholderText: "Search apps"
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
            Layout.topMargin: 4
            Accessible.name: "Search apps"
            onTextChanged: SplitApps.search = text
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

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Text {
                objectName: "splitSelected"
                text: SplitApps.selectedText
                color: Theme.accent
                font.pixelSize: 14
                font.weight: Font.Bold
            }
            Pressable {
                objectName: "splitClear"
                visible: SplitApps.selectedCount > 0
                implicitWidth: clearLabel.implicitWidth + 8
                implicitHeight: 28
                run: function() { SplitApps.clear() }
                Accessible.role: Accessible.Button
                Accessible.name: "Clear"
                contentItem: Text {
                    id: clearLabel
                    text: "Clear"
                    color: Theme.text
                    font.pixelSize: 14
                    font.underline: true
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "Show system apps"
                color: Theme.secondaryText
                font.pixelSize: 13
            }
            B.Switch {
                id: systemSwitch
                objectName: "splitShowSystem"
                checked: SplitApps.showSystem
                padding: 0
                implicitWidth: 40
                implicitHeight: 32
                Accessible.name: "Show system apps"
                onToggled: SplitApps.showSystem = systemSwitch.checked
                indicator: Rectangle {
                    x: systemSwitch.leftPadding
                    y: (systemSwitch.height - height) / 2
                    implicitWidth: 40
                    implicitHeight: 22
                    radius: 11
                    color: systemSwitch.checked ? Theme.accent : Theme.switchTrack
                    border.width: systemSwitch.visualFocus ? 2 : 0
                    border.color: Theme.text
                    Rectangle {
                        width: 16
                        height: 16
                        radius: 8
                        y: 3
                        x: systemSwitch.checked ? parent.width - width - 3 : 3
                        color: systemSwitch.checked ? Theme.textOnAccent : Theme.knob
                        Behavior on x { NumberAnimation { duration: Motion.reduced ? 0 : 120 } }
                    }
                }
                contentItem: Item {}
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                objectName: "splitLoading"
                visible: SplitApps.loading
                anchors.centerIn: parent
                size: 32
                Accessible.name: "Loading apps"
            }
            Text {
                objectName: "splitNoApps"
                visible: !SplitApps.loading && SplitApps.listedCount === 0
                anchors.centerIn: parent
                text: "No apps found"
                color: Theme.secondaryText
                font.pixelSize: 15
            }
            ListView {
                id: list
                objectName: "splitApps"
                visible: !SplitApps.loading && SplitApps.listedCount > 0
                anchors.fill: parent
                clip: true
                spacing: 8
                boundsBehavior: Flickable.StopAtBounds
                model: SplitApps.rows
                B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }
                footer: Item { height: 16 }
                displaced: Transition { NumberAnimation { properties: "y"; duration: Motion.reduced ? 0 : 180 } }
                move: Transition { NumberAnimation { properties: "y"; duration: Motion.reduced ? 0 : 180 } }
                delegate: AppRow { width: list.width }
            }
        }
    }
}

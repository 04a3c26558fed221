import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import QtQuick.Controls as QC
import Velmora

// Where to connect: Smart Location or one location, and per location its protocol. The
// globe flies to a choice before the screen closes on it.
Screen {
    id: screen
    objectName: "picker"
    title: "Locations"
    property alias picker: pickerState

    LocationPicker {
        id: pickerState
        controller: App
        reducedMotion: Motion.reduced
        onFinished: if (screen.QC.StackView.status === QC.StackView.Active) Nav.back()
    }
    Component.onCompleted: pickerState.open()
    QC.StackView.onDeactivating: pickerState.close()
    Component.onDestruction: pickerState.close()

    function showProtocols(locationId, name) {
        Nav.showSheet(protocolSheet, { picker: pickerState, locationId: locationId, name: name })
    }
    Component { id: protocolSheet; ProtocolSheet {} }

    actions: [
        IconButton {
            objectName: "refreshLatency"
            iconName: "refresh"
            label: "Measure again"
            run: function() { pickerState.measureLatencies() }
        }
    ]

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: Theme.pagePadding
            width: scroller.width - 2 * Theme.pagePadding
            spacing: 10

            GlobeView {
                objectName: "pickerGlobe"
                country: pickerState.globeCountry
                label: pickerState.globeLabel
                reducedMotion: Motion.reduced
                backdrop: Theme.page
                Layout.preferredWidth: 240
                Layout.preferredHeight: 240
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "headline"
                text: pickerState.headline
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.bottomMargin: 6
            }

            OptionCard {
                objectName: "smartCard"
                emoji: "⚡"
                title: "Smart Location"
                subtitle: "Hysteria2 on the fastest preferred server · auto-failover"
                selected: pickerState.smartSelected
                focus: true
                Layout.fillWidth: true
                run: function() { pickerState.chooseSmart() }
            }

            Text {
                text: "SERVERS"
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Bold
                font.letterSpacing: 2
                Layout.topMargin: 8
                visible: pickerState.locations.count > 0
            }

            Repeater {
                model: pickerState.locations
                OptionCard {
                    id: card
                    required property string locationId
                    required property string name
                    required property string flag
                    required property string types
                    required property string latency
                    required property int latencyTone
                    required property string protocol
                    required property bool chosen

                    objectName: "location:" + locationId
                    emoji: flag
                    title: name
                    subtitle: types
                    selected: chosen
                    Layout.fillWidth: true
                    run: function() { pickerState.choose(card.locationId) }
                    onPressAndHold: {
                        pickerState.highlight(card.locationId)
                        screen.showProtocols(card.locationId, card.name)
                    }
                    trailing: Component {
                        Row {
                            spacing: 10
                            Spinner {
                                visible: card.latency === ""
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                objectName: "latency:" + card.locationId
                                visible: card.latency !== ""
                                text: card.latency
                                color: Theme.tone(card.latencyTone)
                                font.family: Theme.fontFamily
                                font.pixelSize: 13
                                font.weight: Font.Bold
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Pressable {
                                id: chip
                                objectName: "chip:" + card.locationId
                                pressedScale: 0.92
                                implicitHeight: 26
                                implicitWidth: chipText.implicitWidth + 16
                                anchors.verticalCenter: parent.verticalCenter
                                Accessible.role: Accessible.Button
                                Accessible.name: "Protocol " + card.protocol
                                run: function() { screen.showProtocols(card.locationId, card.name) }
                                background: Rectangle {
                                    radius: 8
                                    color: chip.down ? "#2A2300" : chip.hovered ? "#1A1600" : "transparent"
                                    border.color: chip.visualFocus ? Theme.accent : "#7A6500"
                                }
                                contentItem: Item {
                                    Text {
                                        id: chipText
                                        anchors.centerIn: parent
                                        text: card.protocol
                                        color: Theme.accent
                                        font.family: Theme.fontFamily
                                        font.pixelSize: 12
                                        font.weight: Font.DemiBold
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

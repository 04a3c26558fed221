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
        catalogue: Catalogue
        probes: Probes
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

    // An entry of the subscription menu; a checkable one shows its check mark at the end.
    component MenuEntry: B.MenuItem {
        id: entry
        implicitHeight: 40
        contentItem: RowLayout {
            spacing: 8
            Text {
                leftPadding: 8
                text: entry.text
                color: entry.enabled ? Theme.text : Theme.secondaryText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                verticalAlignment: Text.AlignVCenter
                Layout.fillWidth: true
            }
            Icon {
                objectName: entry.objectName + ":check"
                visible: entry.checkable && entry.checked
                name: "check"
                size: 18
                color: Theme.accent
                Layout.rightMargin: 6
            }
        }
        indicator: null
        background: Rectangle {
            radius: 8
            color: entry.highlighted || entry.down ? Theme.highlight : "transparent"
        }
    }

    actions: [
        IconButton {
            objectName: "refreshLatency"
            iconName: "refresh"
            label: "Measure again"
            run: function() { pickerState.measureLatencies() }
        },
        IconButton {
            id: moreButton
            objectName: "subscriptionMenuButton"
            visible: Catalogue.hasSubscription
            iconName: "moreVert"
            label: "Subscription"
            Accessible.role: Accessible.ButtonMenu
            run: function() { subscriptionMenu.popup(moreButton, moreButton.width - subscriptionMenu.width, moreButton.height) }
        }
    ]

    B.Menu {
        id: subscriptionMenu
        objectName: "subscriptionMenu"
        width: 240
        padding: 6
        background: Rectangle {
            implicitWidth: 240
            radius: 12
            color: Theme.surfaceRaised
            border.color: Theme.outline
        }
        MenuEntry {
            objectName: "updateSubscription"
            text: Catalogue.subscriptionUpdating ? "Updating subscription…" : "Update subscription"
            enabled: !Catalogue.subscriptionUpdating
            onTriggered: Catalogue.updateSubscriptionNow().then(function(result) {
                Nav.showMessage(screen, result.message)
            })
        }
        MenuEntry {
            objectName: "autoUpdateSubscription"
            text: "Update automatically"
            checkable: true
            checked: Catalogue.subscriptionAutoUpdate
            onTriggered: {
                Catalogue.setAutoUpdate(checked)
                checked = Qt.binding(() => Catalogue.subscriptionAutoUpdate)
            }
        }
    }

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
                font.pixelSize: 15
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.bottomMargin: usageLine.visible ? 0 : 6
            }
            // What the subscription's provider says of the plan.
            Text {
                id: usageLine
                objectName: "subscriptionUsage"
                text: Catalogue.subscriptionUsage
                visible: text !== ""
                color: Theme.secondaryText
                font.pixelSize: 12
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.bottomMargin: 6
            }

            OptionCard {
                objectName: "smartCard"
                emoji: "⚡"
                title: "Smart Location"
                subtitle: Theme.breakBeforeSeparators("Hysteria2 on the fastest preferred server · auto-failover")
                selected: pickerState.smartSelected
                focus: true
                Layout.fillWidth: true
                run: function() { pickerState.chooseSmart() }
            }

            Text {
                text: "SERVERS"
                color: Theme.secondaryText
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
                    subtitle: Theme.breakBeforeSeparators(types)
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
                                    color: chip.down ? Theme.accentChipPressed : chip.hovered ? Theme.accentChipHover : "transparent"
                                    border.color: chip.visualFocus ? Theme.accent : Theme.accentChipBorder
                                }
                                contentItem: Item {
                                    Text {
                                        id: chipText
                                        anchors.centerIn: parent
                                        text: card.protocol
                                        color: Theme.accent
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

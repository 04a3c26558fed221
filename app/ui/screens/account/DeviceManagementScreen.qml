import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import QtQuick.Controls as QC
import Velmora

// The account's devices: this computer marked, each one lockable and removable. During a
// sign-in that the device limit stopped, a removal completes the sign-in and closes the
// screen, and the sign-in can be cancelled here.
Screen {
    id: screen
    objectName: "devicesScreen"
    title: "Device Management"
    actions: [ HelpButton { topic: "devices"; size: 20 } ]

    // Once, when the screen leaves the stack: the account screen waits for it.
    signal closed()
    property bool closedOnce: false
    function tellClosed() {
        if (closedOnce)
            return
        closedOnce = true
        closed()
    }
    QC.StackView.onRemoved: tellClosed()
    Component.onDestruction: tellClosed()

    Component.onCompleted: Account.loadDevicesFromUi()

    function leave() {
        if (screen.QC.StackView.status === QC.StackView.Active)
            Nav.back()
    }

    Component { id: removeDialog; RemoveDeviceDialog {} }

    function askRemoval(card) {
        Nav.showDialog(removeDialog, {
            deviceName: card.removalName !== undefined ? card.removalName : card.name,
            thisDevice: card.isThis,
            confirm: function() { screen.remove(card.id, card.isThis) }
        })
    }
    function remove(id, thisDevice) {
        const wasPending = Account.deviceLimitPending
        Account.removeDeviceFromUi(id).then(function(result) {
            if (!screen || !result.ok)
                return
            if ((thisDevice && Account.configured) || (wasPending && !Account.deviceLimitPending))
                screen.leave()
        })
    }

    component Chip: Rectangle {
        property alias text: chipText.text
        property color ink: Theme.accent
        implicitHeight: 24
        implicitWidth: chipText.implicitWidth + 18
        radius: 12
        Text {
            id: chipText
            anchors.centerIn: parent
            color: parent.ink
            font.pixelSize: 12
            font.weight: Font.Bold
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        B.ScrollBar.vertical: B.ScrollBar { policy: B.ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            x: Theme.pagePadding
            y: 8
            width: scroller.width - 2 * Theme.pagePadding
            spacing: 12

            Rectangle {
                objectName: "limitBanner"
                visible: Account.deviceLimitPending
                color: "#2A0E0E"
                border.color: "#7A2424"
                radius: 14
                implicitHeight: bannerRow.implicitHeight + 24
                Layout.fillWidth: true
                Accessible.role: Accessible.AlertMessage
                Accessible.name: bannerText.text
                RowLayout {
                    id: bannerRow
                    anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 14 }
                    spacing: 12
                    Icon { name: "devices"; color: Theme.failure }
                    Text {
                        id: bannerText
                        objectName: "limitBannerText"
                        text: Account.limitBanner
                        color: Theme.failure
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                }
            }

            RowLayout {
                spacing: 0
                Layout.fillWidth: true
                Layout.topMargin: 4
                Text {
                    objectName: "deviceCount"
                    text: Account.deviceCount
                    color: Theme.accent
                    font.pixelSize: 40
                    font.weight: Font.Black
                    Layout.alignment: Qt.AlignBaseline
                }
                Text {
                    objectName: "deviceLimitText"
                    text: " / " + Account.deviceLimit + " devices"
                    color: Theme.secondaryText
                    font.pixelSize: 17
                    font.weight: Font.DemiBold
                    Layout.alignment: Qt.AlignBaseline
                    Layout.fillWidth: true
                }
                Chip {
                    objectName: "availabilityChip"
                    text: Account.availabilityChip
                    ink: Account.full ? Theme.failure : Theme.accent
                    color: Account.full ? "#3A1010" : "#26FFD400"
                    Layout.alignment: Qt.AlignVCenter
                }
            }
            Rectangle {
                id: bar
                objectName: "usageBar"
                readonly property real fraction: Math.max(0, Math.min(1, Account.usage))
                color: "#232323"
                radius: 3
                implicitHeight: 6
                Layout.fillWidth: true
                Accessible.role: Accessible.ProgressBar
                Accessible.name: Math.round(fraction * 100) + " % of the devices in use"
                Rectangle {
                    objectName: "usageFill"
                    width: bar.width * bar.fraction
                    height: parent.height
                    radius: parent.radius
                    color: Account.full ? Theme.failure : Theme.accent
                }
            }
            Text {
                text: "Signing in on a new device signs out the oldest unlocked one."
                color: Theme.secondaryText
                font.pixelSize: 13
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.bottomMargin: 4
            }

            Repeater {
                objectName: "deviceCards"
                model: Account.deviceCards
                Card {
                    id: card
                    required property var modelData
                    objectName: "device:" + modelData.id
                    borderWidth: modelData.isThis ? 1.6 : 1
                    highlighted: modelData.isThis
                    Layout.fillWidth: true
                    Accessible.role: Accessible.Grouping
                    Accessible.name: modelData.name + (modelData.isThis ? ", this device" : "") + (modelData.locked ? ", locked" : "")

                    RowLayout {
                        width: card.availableWidth
                        spacing: 14
                        Rectangle {
                            implicitWidth: 44
                            implicitHeight: 44
                            radius: 12
                            color: Theme.badgeFill
                            border.color: Theme.badgeBorder
                            Layout.alignment: Qt.AlignTop
                            Icon {
                                objectName: "deviceIcon:" + card.modelData.id
                                anchors.centerIn: parent
                                name: card.modelData.icon
                                color: Theme.accent
                            }
                        }
                        ColumnLayout {
                            spacing: 4
                            Layout.fillWidth: true
                            Flow {
                                spacing: 8
                                Layout.fillWidth: true
                                Text {
                                    objectName: "deviceName:" + card.modelData.id
                                    text: card.modelData.name
                                    color: Theme.text
                                    font.pixelSize: 16
                                    font.weight: Font.Bold
                                    height: 22
                                    verticalAlignment: Text.AlignVCenter
                                }
                                Chip {
                                    objectName: "thisChip:" + card.modelData.id
                                    visible: card.modelData.isThis
                                    text: "This device"
                                    ink: Theme.textOnAccent
                                    color: Theme.accent
                                }
                                Chip {
                                    objectName: "lockedChip:" + card.modelData.id
                                    visible: card.modelData.locked
                                    text: "🔒 Locked"
                                    ink: Theme.text
                                    color: Theme.highlight
                                }
                            }
                            Text {
                                objectName: "deviceDetails:" + card.modelData.id
                                text: card.modelData.details
                                color: Theme.secondaryText
                                font.pixelSize: 13
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "deviceLastSeen:" + card.modelData.id
                                // The card gives the time since; the line names it.
                                text: /^Last seen /.test(card.modelData.lastSeen) ? card.modelData.lastSeen
                                                                                   : "Last seen " + card.modelData.lastSeen
                                color: Theme.secondaryText
                                font.pixelSize: 13
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "lockedNote:" + card.modelData.id
                                visible: card.modelData.locked
                                text: "Locked — won't be replaced when signing in on a new device"
                                color: Theme.accent
                                font.pixelSize: 13
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                            Row {
                                spacing: 10
                                Layout.topMargin: 6
                                SecondaryButton {
                                    objectName: "lock:" + card.modelData.id
                                    compact: true
                                    label: card.modelData.locked ? "Unlock" : "Lock"
                                    iconName: card.modelData.locked ? "lockOpen" : "lock"
                                    run: function() { Account.setDeviceLockedFromUi(card.modelData.id, !card.modelData.locked) }
                                }
                                SecondaryButton {
                                    objectName: "remove:" + card.modelData.id
                                    compact: true
                                    destructive: true
                                    label: "Remove"
                                    iconName: "bin"
                                    run: function() { screen.askRemoval(card.modelData) }
                                }
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "noDevices"
                visible: Account.deviceCount === 0
                text: "No devices signed in"
                color: Theme.secondaryText
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: 12
            }
            Text {
                objectName: "previewNote"
                visible: !Account.configured
                text: "Preview data — the account server isn't connected in this build."
                color: Theme.secondaryText
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
                Layout.topMargin: 4
            }
            SecondaryButton {
                objectName: "cancelSignIn"
                visible: Account.deviceLimitPending
                label: "Cancel sign-in"
                Layout.fillWidth: true
                Layout.topMargin: 8
                run: function() {
                    Account.cancelDeviceLimitFromUi()
                    screen.leave()
                }
            }
        }
    }
}

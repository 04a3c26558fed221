import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Velmora

// The home screen: the header stays; below it the connect button, the tunnel's state, the
// protocol test and the current choices scroll. Every value comes from the features.
FocusScope {
    id: screen
    focus: true

    // The screens, sheets and dialogs opened from here are compiled when first opened, not
    // with the home screen: most starts never open them (and the sheets and dialogs would
    // bring the controls' style into the start).
    property var loaded: ({})
    function lazy(file) {
        if (!loaded[file])
            loaded[file] = Qt.createComponent(file)
        return loaded[file]
    }
    function openImport() {
        Nav.showDialog(lazy("../catalogue/ImportDialog.qml"), { text: Catalogue.importPrefill(), view: screen })
    }
    function openAccount(createMode) {
        Nav.openScreen(lazy("../account/AccountScreen.qml"), { createMode: createMode })
    }
    function openSettings() { Nav.openScreen(lazy("../settings/SettingsScreen.qml")) }

    Shortcut {
        sequence: "Ctrl+I"
        enabled: screen.visible && Nav.root && Nav.root.popups.length === 0
        onActivated: screen.openImport()
    }

    RowLayout {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors.margins: Theme.pagePadding
        anchors.topMargin: 12
        spacing: 10
        Image {
            source: App.assetsUrl + "/brand/logo.png"
            sourceSize { width: 64; height: 64 }
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            mipmap: true
        }
        ColumnLayout {
            spacing: 0
            Layout.fillWidth: true
            Wordmark { pixelSize: 20 }
            Text {
                text: "Safest VPN guaranteed"
                color: Theme.accent
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
        IconButton {
            objectName: "accountButton"
            iconName: Account.signedIn ? "personCircle" : "login"
            label: Account.signedIn ? "Account" : "Sign in"
            run: function() { screen.openAccount(false) }
        }
        IconButton {
            objectName: "settingsButton"
            iconName: "settings"
            label: "Settings"
            run: function() { screen.openSettings() }
        }
        IconButton {
            objectName: "importButton"
            iconName: "download"
            label: "Import servers (Ctrl+I)"
            run: function() { screen.openImport() }
        }
    }

    Flickable {
        id: scroller
        objectName: "homeScroll"
        anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom; topMargin: 2 }
        contentHeight: column.implicitHeight + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        // The plain template with a thin handle: the style's bar would load the whole style
        // with the first screen.
        T.ScrollBar.vertical: T.ScrollBar {
            id: scrollBar
            policy: T.ScrollBar.AsNeeded
            implicitWidth: 10
            padding: 2
            contentItem: Rectangle {
                implicitWidth: 6
                radius: 3
                color: scrollBar.pressed ? Theme.knob : Theme.handle
                opacity: scrollBar.policy === T.ScrollBar.AlwaysOn || (scrollBar.active && scrollBar.size < 1.0) ? 0.9 : 0.0
                Behavior on opacity { NumberAnimation { duration: Motion.reduced ? 0 : 200 } }
            }
        }

        ColumnLayout {
            id: column
            x: Theme.pagePadding
            // Room above the first button for its glow, which the scrolling area would cut.
            y: 12
            width: scroller.width - 2 * Theme.pagePadding
            spacing: 8

            // Signed out: the way to an account.
            PrimaryButton {
                objectName: "createAccount"
                visible: !Account.signedIn
                label: "Create account"
                iconName: "personAdd"
                glowing: true
                Layout.fillWidth: true
                run: function() { screen.openAccount(true) }
            }
            TextButton {
                objectName: "signInLink"
                visible: !Account.signedIn
                label: "Already have an account? Sign in"
                iconName: "login"
                implicitHeight: 30
                Layout.alignment: Qt.AlignHCenter
                run: function() { screen.openAccount(false) }
            }

            ConnectButton {
                id: power
                objectName: "connectButton"
                powerState: Connection.powerState
                reducedMotion: Motion.reduced
                backdrop: Theme.page
                focus: true
                Layout.preferredWidth: 236
                Layout.preferredHeight: 236
                Layout.alignment: Qt.AlignHCenter
                Accessible.role: Accessible.Button
                Accessible.name: power.accessibleName
                Accessible.focusable: true
                Accessible.onPressAction: power.tap()
                onTapped: Connection.toggle()
            }

            Text {
                objectName: "statusTitle"
                // Read out by screen readers, like the buttons around it.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: Connection.statusTitle
                color: Connection.status === Vpn.Connected ? Theme.accent : Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 28
                font.weight: Font.Black
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "statusSubLine"
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                text: (Connection.elapsed !== "" ? Connection.elapsed : Catalogue.selectionLabel)
                color: Theme.secondaryText
                font.pixelSize: 15
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: -6
            }

            GlobeView {
                objectName: "homeGlobe"
                country: Catalogue.globeCountry
                reducedMotion: Motion.reduced
                backdrop: Theme.page
                Layout.preferredWidth: 120
                Layout.preferredHeight: 120
                Layout.alignment: Qt.AlignHCenter
            }

            Text {
                objectName: "statusMessage"
                Accessible.role: Accessible.StaticText
                Accessible.name: Connection.statusMessage
                visible: Connection.statusMessage !== ""
                text: Theme.withoutOrphan(Connection.statusMessage)
                color: Theme.tone(Connection.statusMessageTone)
                font.family: Theme.fontFamily
                font.pixelSize: 14
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }

            Pressable {
                id: helpChip
                objectName: "needHelp"
                visible: Connection.status === Vpn.Error
                Layout.alignment: Qt.AlignHCenter
                implicitHeight: 30
                implicitWidth: chipRow.implicitWidth + 24
                Accessible.name: "Need help?"
                Accessible.role: Accessible.Button
                run: function() { Nav.showSheet(screen.lazy("HelpSheet.qml"), { view: screen }) }
                background: Rectangle {
                    radius: height / 2
                    color: helpChip.down ? Theme.accentChipPressed : helpChip.hovered ? Theme.accentChipHover : "transparent"
                    border.color: Theme.accent
                    border.width: helpChip.visualFocus ? 2 : 1
                }
                contentItem: Item {
                    Row {
                        id: chipRow
                        anchors.centerIn: parent
                        spacing: 6
                        Icon { name: "supportAgent"; size: 16; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "Need help?"
                            color: Theme.accent
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }

            // While a fixed protocol heals and another one works: one tap to use it.
            SecondaryButton {
                objectName: "useWorkingProtocol"
                visible: Connection.workingProtocol !== ""
                compact: true
                label: "Switch to " + Connection.workingProtocolName
                Layout.alignment: Qt.AlignHCenter
                run: function() { Connection.useWorkingProtocol() }
            }

            // The protocol test: one row per endpoint, in the order of the test.
            Card {
                objectName: "probeCard"
                visible: Probes.results.length > 0
                padding: 12
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: Probes.results
                        Item {
                            id: probeRow
                            required property var modelData
                            Layout.fillWidth: true
                            implicitHeight: result.implicitHeight
                            Text {
                                anchors { left: parent.left; right: result.left; rightMargin: 12 }
                                text: probeRow.modelData.tag
                                color: Theme.text
                                font.pixelSize: 14
                                elide: Text.ElideRight
                            }
                            Text {
                                id: result
                                objectName: "probe:" + probeRow.modelData.tag
                                anchors.right: parent.right
                                width: Math.min(implicitWidth, parent.width * 0.6)
                                text: probeRow.modelData.result
                                color: Theme.tone(probeRow.modelData.tone)
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignRight
                            }
                        }
                    }
                    SecondaryButton {
                        objectName: "retest"
                        label: "Re-test"
                        iconName: "refresh"
                        compact: true
                        Layout.alignment: Qt.AlignRight
                        run: Probes.probing ? null : function() { Probes.retest() }
                    }
                }
            }

            ChoiceCard {
                objectName: "serverCard"
                Layout.fillWidth: true
                run: function() { Nav.openScreen(screen.lazy("../catalogue/LocationPickerScreen.qml")) }
                Accessible.name: Catalogue.selectionLabel + ". " + Catalogue.serverCardSubLine
                badge: Catalogue.serverBadge
                title: Catalogue.selectionLabel
                subLine: Catalogue.serverCardSubLine
            }

            ChoiceCard {
                objectName: "proxyModeCard"
                Layout.fillWidth: true
                run: function() { Nav.openScreen(screen.lazy("../settings/ProxyModeScreen.qml")) }
                Accessible.name: "Proxy mode · " + TunnelSettings.proxyModeTitle
                iconName: TunnelSettings.proxyMode === Vpn.Smart ? "routeFork" : "shield"
                title: "Proxy mode · " + TunnelSettings.proxyModeTitle
                subLine: TunnelSettings.proxyModeSubLine
            }
        }
    }
}

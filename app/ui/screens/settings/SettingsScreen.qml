import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Every setting and entry point: routing, the tunnel, the account, support and logs. The
// values follow the features as they change.
Screen {
    id: screen
    objectName: "settingsScreen"
    title: "Settings"

    property var loaded: ({})
    function lazy(file) {
        if (!loaded[file])
            loaded[file] = Qt.createComponent(file)
        return loaded[file]
    }
    function open(file, properties) { Nav.openScreen(lazy(file), properties || {}) }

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
            width: scroller.width - 2 * Theme.pagePadding
            spacing: 10

            SectionHeader { label: "Routing" }
            SettingsRow {
                objectName: "proxyModeRow"
                iconName: TunnelSettings.proxyMode === Vpn.Secure ? "shield" : "routeFork"
                title: "Proxy Mode"
                helpTopic: "proxy_mode"
                value: TunnelSettings.proxyModeTitle
                run: function() { screen.open("ProxyModeScreen.qml") }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "cloudRulesRow"
                iconName: "ruleList"
                title: "Cloud Rules"
                helpTopic: "cloud_rules"
                value: Rules.activeCount + " rules"
                run: function() { screen.open("../rules/RulesScreen.qml") }
                Layout.fillWidth: true
            }

            SectionHeader { label: "VPN Settings" }
            SettingsRow {
                objectName: "ipv6Row"
                iconName: "language"
                title: "Allow IPv6"
                helpTopic: "ipv6"
                trailing: Component {
                    Toggle {
                        objectName: "ipv6Switch"
                        checked: TunnelSettings.ipv6
                        Accessible.name: "Allow IPv6"
                        onToggled: TunnelSettings.setIpv6FromUi(checked)
                    }
                }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "switchProtocolsRow"
                iconName: "routeFork"
                title: "Switch protocols automatically"
                helpTopic: "switch_protocols"
                trailing: Component {
                    Toggle {
                        objectName: "switchProtocolsSwitch"
                        checked: TunnelSettings.switchProtocols
                        Accessible.name: "Switch protocols automatically"
                        onToggled: TunnelSettings.setSwitchProtocolsFromUi(checked)
                    }
                }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "splitRow"
                iconName: "splitArrows"
                title: "Split Tunneling"
                helpTopic: "split"
                value: TunnelSettings.splitSummary
                run: function() { screen.open("../split/SplitTunnellingScreen.qml") }
                Layout.fillWidth: true
            }

            SectionHeader { label: "General" }
            SettingsRow {
                objectName: "startAtLoginRow"
                iconName: "power"
                title: "Start at login"
                helpTopic: "start_at_login"
                trailing: Component {
                    Toggle {
                        objectName: "startAtLoginSwitch"
                        checked: Desktop.startAtLogin
                        Accessible.name: "Start at login"
                        // The setting decides what shows: a refused change springs back.
                        onToggled: { Desktop.setStartAtLoginFromUi(checked); checked = Qt.binding(() => Desktop.startAtLogin) }
                    }
                }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "connectOnStartRow"
                iconName: "bolt"
                title: "Connect when Velmora starts"
                helpTopic: "connect_on_start"
                trailing: Component {
                    Toggle {
                        objectName: "connectOnStartSwitch"
                        checked: Desktop.connectOnStart
                        Accessible.name: "Connect when Velmora starts"
                        onToggled: { Desktop.setConnectOnStartFromUi(checked); checked = Qt.binding(() => Desktop.connectOnStart) }
                    }
                }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "keepInTrayRow"
                visible: Desktop.trayAvailable
                iconName: "tray"
                title: "Keep running in the tray"
                helpTopic: "keep_in_tray"
                trailing: Component {
                    Toggle {
                        objectName: "keepInTraySwitch"
                        checked: Desktop.keepInTray
                        Accessible.name: "Keep running in the tray"
                        onToggled: { Desktop.setKeepInTrayFromUi(checked); checked = Qt.binding(() => Desktop.keepInTray) }
                    }
                }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "notificationsRow"
                iconName: "bell"
                title: "Notifications"
                helpTopic: "notifications"
                trailing: Component {
                    Toggle {
                        objectName: "notificationsSwitch"
                        checked: Desktop.notifications
                        Accessible.name: "Notifications"
                        onToggled: { Desktop.setNotificationsFromUi(checked); checked = Qt.binding(() => Desktop.notifications) }
                    }
                }
                Layout.fillWidth: true
            }

            SectionHeader { label: "Account" }
            SettingsRow {
                objectName: "accountRow"
                iconName: "personCircle"
                title: "Account"
                value: Account.email !== "" ? Account.email : "Sign in"
                run: function() { screen.open("../account/AccountScreen.qml", { createMode: false }) }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "devicesSettingsRow"
                iconName: "devices"
                title: "Device Management"
                helpTopic: "devices"
                value: Account.devicesSummary
                run: function() { screen.open("../account/DeviceManagementScreen.qml") }
                Layout.fillWidth: true
            }

            SectionHeader { label: "Support" }
            SettingsRow {
                objectName: "liveChatRow"
                iconName: "chat"
                title: "Live chat"
                value: "Usually replies in minutes"
                run: function() { SupportActions.openLiveChat(screen) }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "emailSupportRow"
                iconName: "mail"
                title: "Email support"
                value: Support.email
                run: function() { SupportActions.emailSupport(screen) }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "sendLogsRow"
                iconName: "bug"
                title: "Send logs"
                value: "Share with support"
                run: function() { SupportActions.sendLogs(screen) }
                Layout.fillWidth: true
            }
            SettingsRow {
                objectName: "viewLogsRow"
                iconName: "document"
                title: "View logs"
                run: function() { SupportActions.openLogs() }
                Layout.fillWidth: true
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Chooses between the two routing modes; the Cloud Rules card leads on to the user's rules.
Screen {
    id: screen
    objectName: "proxyModeScreen"
    title: "Proxy Mode"
    actions: [ HelpButton { topic: "proxy_mode"; size: 20 } ]

    property var rulesScreen: null
    function openRules() {
        if (!rulesScreen)
            rulesScreen = Qt.createComponent("../rules/RulesScreen.qml")
        Nav.openScreen(rulesScreen)
    }

    component ModeCard: Card {
        id: card
        property int mode
        property string iconName
        property string title
        property string explanation
        property bool best: false
        readonly property bool selected: TunnelSettings.proxyMode === mode

        highlighted: selected
        run: function() { TunnelSettings.setProxyModeFromUi(card.mode) }
        Accessible.role: Accessible.RadioButton
        Accessible.name: title
        Accessible.checkable: true
        Accessible.checked: selected
        Layout.fillWidth: true

        RowLayout {
            width: card.availableWidth
            spacing: 14
            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 12
                color: card.selected ? Theme.accent : Theme.surfaceRaised
                Behavior on color { ColorAnimation { duration: Motion.reduced ? 0 : 260 } }
                Layout.alignment: Qt.AlignTop
                Icon {
                    anchors.centerIn: parent
                    name: card.iconName
                    color: card.selected ? Theme.textOnAccent : Theme.accent
                    Behavior on color { ColorAnimation { duration: Motion.reduced ? 0 : 260 } }
                }
            }
            ColumnLayout {
                spacing: 5
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Text {
                        text: card.title
                        color: Theme.text
                        font.pixelSize: 16
                        font.weight: Font.Bold
                    }
                    Rectangle {
                        objectName: card.objectName + "Badge"
                        visible: card.best
                        implicitWidth: badge.implicitWidth + 12
                        implicitHeight: 20
                        radius: 6
                        color: Theme.accent
                        Text {
                            id: badge
                            anchors.centerIn: parent
                            text: "BEST"
                            color: Theme.textOnAccent
                            font.pixelSize: 11
                            font.weight: Font.Black
                            font.letterSpacing: 0.8
                        }
                    }
                }
                Text {
                    text: card.explanation
                    color: Theme.secondaryText
                    font.pixelSize: 13
                    lineHeight: 1.15
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }
            // An accent check while selected, else a faint, smaller empty radio mark.
            Item {
                implicitWidth: 26
                implicitHeight: 26
                Layout.alignment: Qt.AlignVCenter
                Rectangle {
                    objectName: card.objectName + "Check"
                    anchors.fill: parent
                    radius: width / 2
                    color: Theme.accent
                    opacity: card.selected ? 1 : 0
                    scale: card.selected ? 1 : 0.6
                    Behavior on opacity { NumberAnimation { duration: Motion.reduced ? 0 : 260 } }
                    Behavior on scale { NumberAnimation { duration: Motion.reduced ? 0 : 260; easing.type: Easing.OutBack } }
                    Icon { anchors.centerIn: parent; name: "check"; size: 16; color: Theme.textOnAccent }
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    radius: 9
                    color: "transparent"
                    border.width: 1.5
                    border.color: Theme.radioIdle
                    opacity: card.selected ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: Motion.reduced ? 0 : 260 } }
                }
            }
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
            spacing: 14

            Text {
                text: "Choose how your traffic is routed"
                color: Theme.text
                font.pixelSize: 22
                font.weight: Font.Bold
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "proxyModeNote"
                text: Connection.status === Vpn.Connected ? "Switching reconnects automatically."
                                                         : "Applies the next time you connect."
                color: Theme.secondaryText
                font.pixelSize: 14
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.bottomMargin: 4
            }
            ModeCard {
                objectName: "smartCard"
                mode: Vpn.Smart
                iconName: "routeFork"
                title: "Smart Routing"
                best: true
                explanation: "Chinese apps and sites (WeChat, Alipay, Taobao, Baidu…) and your local network go direct for full speed. Everything else goes through Velmora."
            }
            ModeCard {
                objectName: "secureCard"
                mode: Vpn.Secure
                iconName: "shield"
                title: "Secure Mode"
                explanation: "All traffic encrypted by Velmora. Maximum privacy; Chinese apps may be slower."
            }
            Card {
                id: rulesCard
                objectName: "cloudRulesCard"
                run: function() { screen.openRules() }
                Accessible.role: Accessible.Button
                Accessible.name: "Cloud Rules, " + rulesLine.text
                Layout.fillWidth: true
                Layout.topMargin: 6
                RowLayout {
                    width: rulesCard.availableWidth
                    spacing: 14
                    Icon { name: "ruleList"; color: Theme.accent; Layout.alignment: Qt.AlignVCenter }
                    ColumnLayout {
                        spacing: 3
                        Layout.fillWidth: true
                        RowLayout {
                            spacing: 4
                            Text {
                                text: "Cloud Rules"
                                color: Theme.text
                                font.pixelSize: 15
                                font.weight: Font.DemiBold
                            }
                            HelpButton { topic: "cloud_rules" }
                        }
                        Text {
                            id: rulesLine
                            objectName: "cloudRulesLine"
                            text: Rules.activeCount + " custom rules · override routing per site or app"
                            color: Theme.secondaryText
                            font.pixelSize: 13
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                        }
                    }
                    Icon { name: "chevronRight"; size: 18; color: Theme.secondaryText; Layout.alignment: Qt.AlignVCenter }
                }
            }
        }
    }
}

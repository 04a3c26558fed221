import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Three pages that explain the app, then "Not now" completes onboarding.
FocusScope {
    id: screen
    objectName: "onboarding"
    focus: true
    readonly property int currentPage: pager.currentIndex
    // The pager's position in pages (fractional while it moves).
    // (The swipe view's content item is a ListView; the QML tools know it as an Item.)
    readonly property var pagerList: pager.contentItem
    readonly property real position: pagerList.contentX / Math.max(1, pager.width)
    readonly property var pages: [
        { icon: "globe", title: "Stay linked to home",
          text: "Safest VPN guaranteed. Email, video calls, banking and news — one tap away while abroad." },
        { icon: "flight", title: "Install before you fly",
          text: "App stores and our website may be blocked after you arrive. Set up now." },
        { icon: "bolt", title: "Smart Connect",
          text: "We switch protocols and servers automatically if one gets blocked." }
    ]

    // The height of the tallest page's icon and texts, so that all pages hang their column
    // from the same place.
    readonly property int pageContentHeight: 300

    function next() {
        pager.currentIndex = Math.min(Math.round(position) + 1, pager.count - 1)
    }

    Keys.onRightPressed: if (pager.currentIndex < pager.count - 1) next()
    Keys.onLeftPressed: if (pager.currentIndex > 0) pager.currentIndex = pager.currentIndex - 1

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 56
        anchors.bottomMargin: 36
        spacing: 0

        Image {
            objectName: "logo"
            source: App.assetsUrl + "/brand/logo.png"
            sourceSize { width: 144; height: 144 }
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            Layout.alignment: Qt.AlignHCenter
            smooth: true
            mipmap: true
        }
        Wordmark {
            pixelSize: 30
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 14
        }

        B.SwipeView {
            id: pager
            objectName: "pager"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 20
            clip: true
            Binding {
                target: pager.contentItem
                property: "highlightMoveDuration"
                value: Motion.reduced ? 0 : 250
            }
            Repeater {
                model: screen.pages
                Item {
                    required property var modelData
                    required property int index
                    // Read out as one page: its title, then its text.
                    Accessible.role: Accessible.PageTab
                    Accessible.name: modelData.title
                    Accessible.description: modelData.text
                    // One place for the icon on every page, whatever the length of the text
                    // under it: the column hangs from a fixed height, not from its centre.
                    ColumnLayout {
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.top: parent.top
                        anchors.topMargin: Math.max(16, (parent.height - screen.pageContentHeight) / 2)
                        width: parent.width - 2 * 36
                        spacing: 0
                        Item {
                            objectName: "pageIcon" + index
                            Layout.alignment: Qt.AlignHCenter
                            implicitWidth: 96
                            implicitHeight: 96
                            SoftGlow {
                                anchors.fill: parent
                                radius: width / 2
                                blur: 14
                                color: Theme.accent
                                opacity: 0.35
                            }
                            Rectangle {
                                anchors.fill: parent
                                radius: 48
                                color: Qt.alpha(Theme.accent, 0x1F / 255)
                                border.color: Theme.accent
                                border.width: 1.5
                                Icon {
                                    anchors.centerIn: parent
                                    name: modelData.icon
                                    size: 44
                                    strokeWidth: 1.8
                                    color: Theme.accent
                                }
                            }
                        }
                        Text {
                            text: Theme.withoutOrphan(modelData.title)
                            color: Theme.text
                            font.pixelSize: 26
                            font.weight: Font.Black
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                            Layout.topMargin: 30
                        }
                        Text {
                            text: Theme.withoutOrphan(modelData.text)
                            color: Theme.secondaryText
                            font.pixelSize: 16
                            lineHeight: 1.25
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                            Layout.topMargin: 12
                        }
                    }
                }
            }
        }

        Row {
            objectName: "dots"
            spacing: 8
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Repeater {
                model: pager.count
                Rectangle {
                    required property int index
                    objectName: "dot" + index
                    readonly property bool current: index === pager.currentIndex
                    width: current ? 24 : 8
                    height: 8
                    radius: 4
                    color: current ? Theme.accent : Theme.dotIdle
                    Behavior on width { NumberAnimation { duration: Motion.reduced ? 0 : 200 } }
                    Behavior on color { ColorAnimation { duration: Motion.reduced ? 0 : 200 } }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Layout.topMargin: 28
            Layout.leftMargin: 28
            Layout.rightMargin: 28
            PrimaryButton {
                objectName: "next"
                visible: pager.currentIndex < pager.count - 1
                anchors.fill: parent
                label: "Next"
                iconName: "arrowForward"
                glowing: true
                focus: visible
                run: function() { screen.next() }
            }
            SecondaryButton {
                objectName: "notNow"
                visible: pager.currentIndex === pager.count - 1
                anchors.centerIn: parent
                compact: true
                label: "Not now"
                focus: visible
                run: function() { App.completeOnboardingFromUi() }
            }
        }
    }
}

import QtQuick
import Velmora
import QtQuick.Layouts

// Explains one topic: light bulb and title, the paragraphs, an example when the topic has
// one, and "Got it". A dark panel with an accent outline and glow.
Sheet {
    id: sheet
    objectName: "helpTopicSheet"
    property string topic
    readonly property var entry: Help.topic(topic)

    outlined: true

    ColumnLayout {
        width: parent.width
        spacing: 14

        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Rectangle {
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: Qt.alpha(Theme.accent, 0x26 / 255)
                border.width: 1
                border.color: Qt.alpha(Theme.accent, 0x66 / 255)
                Icon { anchors.centerIn: parent; name: "lightbulb"; size: 22; color: Theme.accent }
            }
            Text {
                objectName: "helpTopicTitle"
                text: sheet.entry.title || ""
                color: Theme.text
                font.pixelSize: 19
                font.weight: Font.Bold
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Accessible.role: Accessible.Heading
            }
        }
        Repeater {
            model: sheet.entry.paragraphs || []
            Text {
                required property string modelData
                required property int index
                objectName: "helpParagraph:" + index
                text: modelData
                color: Theme.secondaryText
                font.pixelSize: 15
                lineHeight: 1.2
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        Rectangle {
            objectName: "helpExample"
            visible: !!sheet.entry.example
            color: Qt.alpha(Theme.accent, 0x1A / 255)
            radius: 12
            border.width: 1
            border.color: Qt.alpha(Theme.accent, 0x40 / 255)
            implicitHeight: exampleText.implicitHeight + 24
            Layout.fillWidth: true
            Text {
                id: exampleText
                objectName: "helpExampleText"
                x: 14
                y: 12
                width: parent.width - 28
                text: "Example: " + (sheet.entry.example || "")
                color: Theme.text
                font.pixelSize: 14
                wrapMode: Text.WordWrap
            }
        }
        PrimaryButton {
            objectName: "helpGotIt"
            label: "Got it"
            iconName: "check"
            glowing: false
            run: function() { sheet.close() }
            Layout.fillWidth: true
            Layout.topMargin: 4
        }
    }
}

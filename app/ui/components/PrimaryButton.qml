import QtQuick
import Velmora

// Pill-shaped accent button. Disabled without an action or while busy.
Pressable {
    id: button
    property string label
    property string iconName
    property bool busy: false
    property bool compact: false
    property bool glowing: false

    enabled: interactive && !busy
    implicitHeight: compact ? 34 : 56
    implicitWidth: row.implicitWidth + (compact ? 32 : 48)
    Accessible.name: label
    Accessible.role: Accessible.Button

    background: Item {
        // Soft glow around the pill; pressing strengthens it.
        SoftGlow {
            // A little below the pill, as light falling on the page.
            anchors.fill: parent
            anchors.topMargin: 3
            anchors.bottomMargin: -3
            radius: height / 2
            blur: button.compact ? 4 : 6
            color: Theme.accent
            opacity: !button.enabled ? 0 : button.down ? 0.75 : (button.hovered ? 0.5 : 0.38)
            Behavior on opacity { NumberAnimation { duration: Theme.pressMs } }
        }
        // Keyboard focus: a thin light ring just outside the pill.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 1.5
            border.color: Theme.text
            visible: button.visualFocus
        }
        Rectangle {
            id: pill
            anchors.fill: parent
            radius: height / 2
            clip: true
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: button.enabled ? Theme.accent : Theme.disabledGold }
                GradientStop { position: 1; color: button.enabled ? Theme.accentDeep : Theme.disabledGold }
            }
            // The light sweep of the glowing variant: once every 2.6 s.
            Rectangle {
                id: sweep
                visible: button.glowing && button.enabled && !Motion.reduced
                width: pill.height * 1.4
                height: pill.height * 3
                y: -pill.height
                rotation: 20
                x: -width * 2
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.shineClear }
                    GradientStop { position: 0.5; color: Theme.shine }
                    GradientStop { position: 1; color: Theme.shineClear }
                }
                SequentialAnimation on x {
                    running: sweep.visible
                    loops: Animation.Infinite
                    NumberAnimation { from: -sweep.width * 2; to: pill.width + sweep.width; duration: 900; easing.type: Easing.InOutQuad }
                    PauseAnimation { duration: 1700 }
                }
            }
        }
    }

    // The label stays where it is when the button turns busy: the spinner takes the icon's
    // place, or, without an icon, the same place beside the label outside the centred row.
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Text {
                id: labelText
                objectName: "primaryLabel"
                text: button.label
                color: button.enabled ? Theme.textOnAccent : Theme.disabledLabel
                font.pixelSize: button.compact ? 13 : 17
                font.weight: Font.Black
                anchors.verticalCenter: parent.verticalCenter
            }
            Item {
                id: iconSlot
                objectName: "primaryIconSlot"
                visible: button.iconName !== ""
                width: button.compact ? 16 : 20
                height: width
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    anchors.centerIn: parent
                    visible: !button.busy
                    name: button.iconName
                    size: iconSlot.width
                    color: button.enabled ? Theme.textOnAccent : Theme.disabledLabel
                    strokeWidth: 2.4
                }
            }
        }
        Spinner {
            objectName: "busySpinner"
            visible: button.busy
            size: iconSlot.width
            color: Theme.textOnAccent
            Accessible.name: "Working"
            x: iconSlot.visible ? row.x + iconSlot.x : row.x + row.width + row.spacing
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

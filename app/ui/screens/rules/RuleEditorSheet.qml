import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Adds a rule or changes one: what it matches, the value and the action; a new rule can
// also come from a ready-made preset. Refusals show under the field and keep the sheet.
Sheet {
    id: sheet
    objectName: "ruleEditorSheet"
    // A row of Rules.rows() to edit, or null for a new rule.
    property var rule: null
    // The screen that opened the sheet; the preset's message shows only while it is on screen.
    property Item view: null
    readonly property bool isNew: rule === null
    property string selectedType: rule ? rule.type : "domain_suffix"
    property string selectedAction: rule ? rule.action : "proxy"
    property string errorText: ""
    property bool busy: false
    readonly property var typeInfo: {
        const types = Rules.types
        for (let i = 0; i < types.length; ++i)
            if (types[i].key === selectedType)
                return types[i]
        return types[0]
    }

    function save() {
        if (busy)
            return
        busy = true
        Rules.save(rule ? rule.id : "", selectedType, field.text, selectedAction).then(function(result) {
            if (!sheet)
                return
            sheet.busy = false
            if (result.ok)
                sheet.close()
            else
                sheet.errorText = result.message
        })
    }
    function addPreset(index) {
        if (busy)
            return
        busy = true
        Rules.addPreset(index).then(function(result) {
            if (!sheet || !sheet.visible)
                return
            sheet.busy = false
            const view = sheet.view
            sheet.close()
            Nav.showMessage(view, result.message)
        })
    }

    onOpened: field.forceActiveFocus()

    ColumnLayout {
        // The sheet's content, as the visual tree has it (the sheet itself is no item).
        objectName: "ruleEditor"
        readonly property bool settled: sheet.opened
        function close() { sheet.close() }
        width: parent.width
        spacing: 0

        RowLayout {
            spacing: 6
            Text {
                objectName: "ruleEditorTitle"
                text: sheet.isNew ? "Add rule" : "Edit rule"
                color: Theme.text
                font.pixelSize: 19
                font.weight: Font.Bold
                Accessible.role: Accessible.Heading
            }
            HelpButton { topic: "cloud_rules" }
        }

        SectionHeader { label: "Match"; Layout.topMargin: 6 }
        Flow {
            spacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 4
            Repeater {
                model: Rules.types
                Pressable {
                    id: typeChip
                    required property var modelData
                    readonly property bool selected: modelData.key === sheet.selectedType
                    objectName: "ruleType:" + modelData.key
                    implicitHeight: 34
                    implicitWidth: typeRow.implicitWidth + 24
                    pressedScale: 0.95
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checked: selected
                    run: function() {
                        sheet.selectedType = typeChip.modelData.key
                        sheet.errorText = ""
                    }
                    background: Rectangle {
                        radius: 17
                        color: typeChip.selected ? Theme.accent : typeChip.hovered ? Theme.controlHover : Theme.iconButton
                        border.width: typeChip.selected ? 0 : 1
                        border.color: typeChip.visualFocus ? Theme.accent : Theme.outline
                    }
                    contentItem: Item {
                        Row {
                            id: typeRow
                            anchors.centerIn: parent
                            spacing: 6
                            Icon {
                                name: typeChip.modelData.icon
                                size: 16
                                color: typeChip.selected ? Theme.textOnAccent : Theme.accent
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: typeChip.modelData.label
                                color: typeChip.selected ? Theme.textOnAccent : Theme.text
                                font.pixelSize: 13
                                font.weight: typeChip.selected ? Font.Bold : Font.Normal
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }

        Text {
            objectName: "ruleValueLabel"
            text: sheet.typeInfo.label
            color: Theme.secondaryText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            Layout.topMargin: 16
            Layout.bottomMargin: 6
        }
        B.TextField {
            id: field
            objectName: "ruleValueField"
            text: sheet.rule ? sheet.rule.value : ""
            placeholderText: sheet.typeInfo.placeholder
            placeholderTextColor: Theme.placeholderText
            color: Theme.text
            selectionColor: Theme.accent
            selectedTextColor: Theme.textOnAccent
            font.pixelSize: 15
            selectByMouse: true
            padding: 12
            implicitHeight: 46
            Layout.fillWidth: true
            Accessible.name: sheet.typeInfo.label
            onTextEdited: sheet.errorText = ""
            onAccepted: sheet.save()
            background: Rectangle {
                color: Theme.fieldBackground
                radius: 12
                border.width: field.activeFocus || sheet.errorText !== "" ? 1.5 : 1
                border.color: sheet.errorText !== "" ? Theme.errorRole : field.activeFocus ? Theme.accent : Theme.outlineStrong
            }
        }
        Text {
            objectName: "ruleError"
            visible: text !== ""
            text: sheet.errorText
            color: Theme.errorRole
            font.pixelSize: 12
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
            Layout.topMargin: 6
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        SectionHeader { label: "Action"; Layout.topMargin: 8 }
        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 4
            Repeater {
                model: Rules.actions
                Pressable {
                    id: actionChoice
                    required property var modelData
                    readonly property bool selected: modelData.key === sheet.selectedAction
                    readonly property color tone: modelData.colour
                    objectName: "ruleActionChoice:" + modelData.key
                    implicitHeight: 42
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData.label
                    Accessible.checked: selected
                    run: function() { sheet.selectedAction = actionChoice.modelData.key }
                    background: Rectangle {
                        radius: 12
                        color: actionChoice.selected ? actionChoice.tone : actionChoice.hovered ? Theme.controlHover : Theme.choiceBackground
                        border.width: actionChoice.selected ? 0 : 1
                        border.color: actionChoice.visualFocus ? Theme.text
                                                               : Qt.alpha(actionChoice.tone, 0.35)
                    }
                    contentItem: Item {
                        Text {
                            anchors.centerIn: parent
                            text: actionChoice.modelData.label
                            color: actionChoice.selected ? Theme.textOnAccent : actionChoice.tone
                            font.pixelSize: 14
                            font.weight: Font.Black
                        }
                    }
                }
            }
        }

        PrimaryButton {
            objectName: "ruleSave"
            label: sheet.isNew ? "Add rule" : "Save"
            iconName: "check"
            busy: sheet.busy
            Layout.fillWidth: true
            Layout.topMargin: 20
            run: function() { sheet.save() }
        }

        SectionHeader {
            objectName: "rulePresetsHeader"
            visible: sheet.isNew
            label: "Quick presets"
            Layout.topMargin: 10
        }
        Flow {
            objectName: "rulePresets"
            visible: sheet.isNew
            spacing: 8
            Layout.fillWidth: true
            Layout.topMargin: 4
            Repeater {
                model: sheet.isNew ? Rules.presets : []
                Pressable {
                    id: presetChip
                    required property var modelData
                    readonly property color tone: modelData.actionColour
                    objectName: "rulePreset:" + modelData.index
                    implicitHeight: 34
                    implicitWidth: presetRow.implicitWidth + 24
                    pressedScale: 0.95
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.chip
                    run: function() { sheet.addPreset(presetChip.modelData.index) }
                    background: Rectangle {
                        radius: 17
                        color: Qt.alpha(presetChip.tone, presetChip.down ? 0.22 : presetChip.hovered ? 0.16 : 0.10)
                        border.color: presetChip.visualFocus ? Theme.text : Qt.alpha(presetChip.tone, 0.35)
                    }
                    contentItem: Item {
                        Row {
                            id: presetRow
                            anchors.centerIn: parent
                            spacing: 6
                            Icon {
                                name: presetChip.modelData.action === "proxy" ? "shieldLock" : "bolt"
                                size: 15
                                color: presetChip.tone
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: presetChip.modelData.chip
                                color: presetChip.tone
                                font.pixelSize: 13
                                font.weight: Font.DemiBold
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                    }
                }
            }
        }
        Item { implicitHeight: 10 }
    }
}

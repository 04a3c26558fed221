import QtQuick
import QtQuick.Layouts
import Velmora

// What to try when connecting fails, opened from the home screen's "Need help?". Its two
// buttons close the sheet first; the action runs once it has closed, for the view below.
Sheet {
    id: sheet
    objectName: "helpSheet"
    // The screen that opened the sheet: the action's message shows only while it is shown.
    property Item view: null
    property var afterClose: null

    function closeThen(action) {
        sheet.afterClose = action
        sheet.close()
    }
    onClosed: {
        const action = sheet.afterClose
        sheet.afterClose = null
        if (action)
            action()
    }

    ColumnLayout {
        width: parent.width
        spacing: 14

        Text {
            objectName: "helpSheetTitle"
            Layout.fillWidth: true
            text: "Can't connect?"
            color: Theme.text
            font.pixelSize: 19
            font.weight: Font.Bold
        }
        Text {
            objectName: "helpSheetText"
            Layout.fillWidth: true
            text: "Try another location or protocol first. Still stuck? Message us \u2014 your connection details are attached automatically."
            color: Theme.secondaryText
            font.pixelSize: 14
            lineHeight: 1.15
            wrapMode: Text.WordWrap
        }
        PrimaryButton {
            objectName: "helpSheetEmail"
            Layout.fillWidth: true
            Layout.topMargin: 4
            label: "Email support"
            iconName: "mail"
            run: function() {
                const view = sheet.view
                sheet.closeThen(function() { SupportActions.emailSupport(view) })
            }
        }
        SecondaryButton {
            objectName: "helpSheetChat"
            Layout.fillWidth: true
            label: "Live chat"
            iconName: "chat"
            run: function() {
                const view = sheet.view
                sheet.closeThen(function() { SupportActions.openLiveChat(view) })
            }
        }
        Text {
            objectName: "helpSheetNote"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Can't load chat? Connect first or email us"
            color: Theme.secondaryText
            font.pixelSize: 12
            wrapMode: Text.WordWrap
        }
    }
}

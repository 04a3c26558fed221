import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as B
import Velmora

// Signing in or creating an account with a code sent by e-mail (the two modes differ only
// in their texts); signed in, the account's address, its devices and signing out.
Screen {
    id: screen
    objectName: "accountScreen"

    // Given by the opener; the user can flip it while signed out.
    property bool createMode: false
    property bool codeSent: false
    property bool busy: false
    property string errorText: ""
    // How many devices the account has, for the devices row; -1 until known.
    property int rowDevices: -1
    // A sign-in that waits for a removal counts as signed out here.
    readonly property bool signedIn: Account.signedIn && !Account.deviceLimitPending
    property alias emailText: emailField.text
    property alias codeText: codeField.text

    title: signedIn ? "Account" : createMode ? "Create account" : "Sign in"

    Component.onCompleted: {
        emailField.text = Account.email
        if (signedIn)
            loadRowDevices()
    }

    Component { id: devicesScreen; DeviceManagementScreen {} }

    function loadRowDevices() {
        Account.countDevicesFromUi().then(function(count) {
            if (!screen)
                return
            screen.rowDevices = count
        })
    }

    // An action: busy and no error while it runs; its failure's text afterwards.
    function begin() {
        busy = true
        errorText = ""
    }
    function finish(result) {
        if (!result.ok)
            errorText = result.message
        busy = false
    }

    function submit() {
        if (busy)
            return
        begin()
        if (!codeSent) {
            Account.requestCodeFromUi(emailField.text).then(function(result) {
                if (!screen)
                    return
                if (result.ok)
                    screen.codeSent = true
                screen.finish(result)
            })
            return
        }
        Account.completeSignInFromUi(codeField.text).then(function(result) {
            if (!screen)
                return
            if (result.ok) {
                screen.signedInHere()
                screen.finish(result)
            } else if (result.code === "device_limit") {
                screen.resolveDeviceLimit(result)
            } else {
                screen.finish(result)
            }
        })
    }

    // The account has too many devices: the user removes one on the device screen (which
    // then completes the sign-in) or gives up there.
    function resolveDeviceLimit(refusal) {
        const devices = Nav.openScreen(devicesScreen)
        if (!devices) {
            finish(refusal)
            return
        }
        devices.closed.connect(function() {
            if (!screen)
                return
            if (Account.signedIn && !Account.deviceLimitPending) {
                screen.signedInHere()
                screen.finish({ ok: true })
            } else {
                screen.finish(refusal)
            }
        })
    }

    function signedInHere() {
        codeSent = false
        codeField.text = ""
        loadRowDevices()
    }

    function signOut() {
        if (busy)
            return
        begin()
        Account.signOutFromUi().then(function(result) {
            if (!screen)
                return
            screen.rowDevices = -1
            screen.finish(result)
        })
    }

    component FieldLabel: Text {
        color: Theme.secondaryText
        font.pixelSize: 13
        font.weight: Font.DemiBold
        Layout.topMargin: 4
    }
    component Field: B.TextField {
        id: field
        color: readOnly ? Theme.secondaryText : Theme.text
        placeholderTextColor: Theme.placeholderText
        selectionColor: Theme.accent
        selectedTextColor: Theme.textOnAccent
        font.pixelSize: 16
        selectByMouse: true
        padding: 14
        Layout.fillWidth: true
        background: Rectangle {
            color: Theme.fieldBackground
            radius: 12
            border.width: field.activeFocus && !field.readOnly ? 1.5 : 1
            border.color: field.activeFocus && !field.readOnly ? Theme.accent : Theme.outlineStrong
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

            // Signed in.
            SettingsRow {
                objectName: "emailRow"
                visible: screen.signedIn
                iconName: "mail"
                title: Account.email
                Layout.fillWidth: true
            }
            Rectangle {
                visible: screen.signedIn
                color: Theme.cardBorder
                implicitHeight: 1
                Layout.fillWidth: true
                Layout.topMargin: 4
                Layout.bottomMargin: 4
            }
            Card {
                id: devicesRow
                objectName: "devicesRow"
                visible: screen.signedIn
                Layout.fillWidth: true
                padding: 14
                run: function() { Nav.openScreen(devicesScreen) }
                Accessible.role: Accessible.Button
                Accessible.name: "Device Management, " + devicesSubLine.text
                RowLayout {
                    width: devicesRow.availableWidth
                    spacing: 12
                    Icon { name: "devices"; color: Theme.accent }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            text: "Device Management"
                            color: Theme.text
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            Layout.fillWidth: true
                        }
                        Text {
                            id: devicesSubLine
                            objectName: "devicesRowSubLine"
                            text: screen.rowDevices > 0 ? screen.rowDevices + " / " + Account.deviceLimit + " devices"
                                                        : "2 devices at a time"
                            color: Theme.secondaryText
                            font.pixelSize: 13
                            Layout.fillWidth: true
                        }
                    }
                    Icon { name: "chevronRight"; size: 18; color: Theme.secondaryText }
                }
            }
            SecondaryButton {
                objectName: "signOut"
                visible: screen.signedIn
                label: "Sign out"
                iconName: "logout"
                destructive: true
                Layout.fillWidth: true
                Layout.topMargin: 8
                run: function() { screen.signOut() }
            }

            // Signed out: the two steps of the e-mail code.
            Text {
                objectName: "accountIntro"
                visible: !screen.signedIn
                text: screen.createMode
                      ? "Enter your email to create an account. We’ll send you a 6-digit verification code. No password needed."
                      : "Welcome back. Enter your email and we’ll send you a 6-digit sign-in code. No password needed."
                color: Theme.secondaryText
                font.pixelSize: 15
                lineHeight: 1.15
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.bottomMargin: 4
            }
            FieldLabel { visible: !screen.signedIn; text: "Email" }
            Field {
                id: emailField
                objectName: "emailField"
                visible: !screen.signedIn
                readOnly: screen.codeSent
                focus: !screen.signedIn && !screen.codeSent
                placeholderText: "you@example.com"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Accessible.name: "Email"
                Layout.topMargin: -6
                onAccepted: screen.submit()
            }
            FieldLabel { visible: !screen.signedIn && screen.codeSent; text: "Code from email" }
            Field {
                id: codeField
                objectName: "codeField"
                visible: !screen.signedIn && screen.codeSent
                maximumLength: 8
                placeholderText: "123456"
                inputMethodHints: Qt.ImhDigitsOnly
                Accessible.name: "Code from email"
                Layout.topMargin: -6
                onAccepted: screen.submit()
                onVisibleChanged: if (visible) forceActiveFocus()
            }
            TextButton {
                objectName: "flipMode"
                visible: !screen.signedIn && !screen.codeSent
                label: screen.createMode ? "Already have an account? Sign in" : "New to Velmora? Create an account"
                Layout.alignment: Qt.AlignHCenter
                run: function() { screen.createMode = !screen.createMode }
            }
            PrimaryButton {
                objectName: "accountPrimary"
                visible: !screen.signedIn
                glowing: true
                busy: screen.busy
                label: !screen.codeSent ? (screen.createMode ? "Create account — send code" : "Sign in — send code")
                                        : (screen.createMode ? "Verify email and create account" : "Sign in")
                iconName: screen.codeSent ? "login" : "mail"
                Layout.fillWidth: true
                Layout.topMargin: 4
                run: function() { screen.submit() }
            }
            TextButton {
                objectName: "differentEmail"
                visible: !screen.signedIn && screen.codeSent
                label: "Use a different email"
                Layout.alignment: Qt.AlignHCenter
                run: function() {
                    screen.codeSent = false
                    emailField.forceActiveFocus()
                }
            }

            // Under either view.
            Spinner {
                objectName: "accountSpinner"
                visible: screen.busy
                size: 22
                Accessible.name: "Working"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
            }
            Text {
                objectName: "accountError"
                visible: screen.errorText !== ""
                text: screen.errorText
                color: Theme.failure
                font.pixelSize: 14
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Layout.fillWidth: true
            }
        }
    }
}

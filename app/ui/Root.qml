import QtQuick
import QtQuick.Controls.Basic as B
import Velmora

// The root view: onboarding until it has been completed, then the home screen with the
// screens opened on top of it. It also serves the ways of showing things (Nav).
FocusScope {
    id: root
    objectName: "root"
    focus: true

    readonly property B.StackView stack: App.onboarded && content.item ? content.item : null

    function openScreen(component, properties) {
        return stack ? stack.push(component, properties || {}) : null
    }
    function back() {
        if (stack && stack.depth > 1) {
            stack.pop()
            return true
        }
        return false
    }
    function showSheet(component, properties) {
        const sheet = component.createObject(root, properties || {})
        if (sheet)
            sheet.open()
        return sheet
    }
    function showDialog(component, properties) {
        return showSheet(component, properties)
    }
    function showMessage(view, text) {
        if (!view || !view.visible || !view.Window.window)
            return false
        toast.show(text)
        return true
    }

    Component.onCompleted: Nav.root = root
    Keys.onEscapePressed: back()

    Rectangle { anchors.fill: parent; color: Theme.page }

    Loader {
        id: content
        anchors.fill: parent
        focus: true
        sourceComponent: App.onboarded ? home : onboarding
    }

    Component {
        id: onboarding
        OnboardingScreen { objectName: "onboarding"; focus: true }
    }
    Component {
        id: home
        B.StackView {
            objectName: "stack"
            focus: true
            initialItem: HomeScreen { objectName: "home" }
        }
    }

    Toast { id: toast; z: 10 }
}

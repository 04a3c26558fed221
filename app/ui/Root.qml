import QtQuick
import QtQuick.Templates as T
import Velmora

// The root view: onboarding until it has been completed, then the home screen with the
// screens opened on top of it. It also serves the ways of showing things (Nav).
FocusScope {
    id: root
    objectName: "root"
    focus: true

    // (The loaded item is typed `var`: the QML tools know a Loader's item only as an object.)
    readonly property var loaded: content.item
    readonly property var stack: App.onboarded && loaded ? loaded : null
    // The first screen once it is in the scene: onboarding, or home at the bottom of the stack.
    readonly property Item shownScreen: !loaded ? null : stack ? stack.currentItem : (loaded.item || null)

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
    // Sheets and dialogs on screen, the newest last.
    property var popups: []

    function showSheet(component, properties) {
        const popup = component.createObject(root, properties || {})
        if (!popup)
            return null
        root.popups = root.popups.concat([popup])
        popup.closed.connect(function() {
            if (!root)
                return
            root.popups = root.popups.filter(function(p) { return p !== popup })
            root.forceActiveFocus()
        })
        popup.open()
        return popup
    }
    // Escape closes the top sheet or dialog, else goes back from a pushed screen. (An open
    // modal popup takes Escape itself first, so this mostly serves the screens.)
    function dismissTop() {
        if (root.popups.length > 0) {
            root.popups[root.popups.length - 1].close()
            return true
        }
        return back()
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
    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: root.dismissTop()
    }

    Rectangle { anchors.fill: parent; color: Theme.page }

    Loader {
        id: content
        anchors.fill: parent
        focus: true
        active: App.restored // no screen before the state is restored
        // One binding decides what is shown: a second one (a source beside a component)
        // would be re-evaluated on its own at the next notification and unload the first.
        sourceComponent: App.onboarded ? home : onboarding
    }

    Component {
        id: onboarding
        // Compiled only when it is shown: most starts never need it.
        Loader {
            focus: true
            source: "screens/onboarding/OnboardingScreen.qml"
        }
    }

    Component {
        id: home
        // The plain template: the style's own stack would cost start-up time for nothing.
        T.StackView {
            objectName: "stack"
            focus: true
            initialItem: HomeScreen { objectName: "home" }
            pushEnter: Transition {
                NumberAnimation { property: "x"; from: root.width * 0.3; to: 0; duration: Motion.reduced ? 0 : 220; easing.type: Easing.OutCubic }
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Motion.reduced ? 0 : 220 }
            }
            pushExit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0.4; duration: Motion.reduced ? 0 : 220 } }
            popEnter: Transition { NumberAnimation { property: "opacity"; from: 0.4; to: 1; duration: Motion.reduced ? 0 : 220 } }
            popExit: Transition {
                NumberAnimation { property: "x"; from: 0; to: root.width * 0.3; duration: Motion.reduced ? 0 : 220; easing.type: Easing.InCubic }
                NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Motion.reduced ? 0 : 220 }
            }
        }
    }

    // Above sheets and dialogs too: a failed import is told over its dialog.
    readonly property var overlayLayer: root.T.Overlay.overlay
    Toast { id: toast; parent: root.overlayLayer ? root.overlayLayer : root; z: 1000 }
    // What the controller tells once, outside its state (a settings write that failed).
    Connections {
        target: App
        function onUserMessage(text) { toast.show(text) }
    }
}

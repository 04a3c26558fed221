pragma Singleton
import QtQuick

// The four ways of putting something on screen, served by the root view.
QtObject {
    property var root: null

    function openScreen(component, properties) { return root.openScreen(component, properties) }
    function back() { return root.back() }
    function showSheet(component, properties) { return root.showSheet(component, properties) }
    function showDialog(component, properties) { return root.showDialog(component, properties) }
    // Shown only while `view` is still on screen.
    function showMessage(view, text) { return root.showMessage(view, text) }
}

pragma Singleton
import QtQuick

// The ways to reach support, as every screen starts them (the settings rows, the "Can't
// connect?" sheet, the Live chat screen). Each takes the view that started it: its message
// or fallback screen shows only while that view is still on screen.
//
// The work is done by SupportFlows. A singleton of the module that imported the module
// itself would wait on the module's other singletons while they wait on it; this one imports
// nothing of ours and makes SupportFlows when first asked.
QtObject {
    id: actions
    property QtObject flows: null

    function impl() {
        if (!actions.flows) {
            const component = Qt.createComponent("SupportFlows.qml")
            actions.flows = component.createObject(actions)
            if (!actions.flows)
                console.warn(component.errorString())
        }
        return actions.flows
    }
    function openLiveChat(view) { impl().openLiveChat(view) }
    function emailSupport(view) { impl().emailSupport(view) }
    function sendLogs(view) { impl().sendLogs(view) }
    function openLogs() { return impl().openLogs() }
}

import QtQuick
import Velmora
import QtQuick.Templates as T

// The base of everything the user taps: shrinks while pressed, shows hover, reacts to
// Space and Enter when focused, and runs `run` (nothing happens without one).
T.AbstractButton {
    id: control
    property var run: null
    property real pressedScale: 0.97
    readonly property bool interactive: typeof run === "function"

    hoverEnabled: interactive
    focusPolicy: interactive ? Qt.StrongFocus : Qt.NoFocus
    activeFocusOnTab: interactive
    scale: down && interactive ? pressedScale : 1.0
    Behavior on scale { NumberAnimation { duration: Theme.pressMs; easing.type: Easing.OutCubic } }

    Keys.onReturnPressed: if (interactive) control.clicked()
    Keys.onEnterPressed: if (interactive) control.clicked()
    // (Called through call(): the QML tools cannot tell that a `var` holds a function.)
    onClicked: if (interactive) run.call(null)
}

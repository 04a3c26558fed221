pragma Singleton
import QtQuick
import Velmora

// The one dark theme. Only these colours carry meaning.
QtObject {
    readonly property color accent: "#FFD400"
    readonly property color textOnAccent: "#000000"
    readonly property color text: "#FFFFFF"
    readonly property color secondaryText: "#9A9A9A"
    readonly property color success: "#3DDC84"
    readonly property color failure: "#FF5252"
    readonly property color destructive: "#FF6B6B"
    readonly property color errorRole: "#CF6679"
    readonly property color warning: "#FFAB40"

    readonly property color page: "#050505"
    readonly property color card: "#111111"
    readonly property color cardBorder: "#232323"
    readonly property color iconButton: "#161616"
    readonly property color disabledGold: "#4A3F12"
    readonly property color disabledLabel: "#1E1A0A"
    readonly property color accentDeep: "#F0A800"

    readonly property int radius: 16
    readonly property int pagePadding: 20
    readonly property string fontFamily: Fonts.ui
    readonly property string monoFamily: Fonts.mono
    readonly property int pressMs: 110

    // The text with its last two words held together, so that a wrapped paragraph never
    // ends on a line of one word.
    function withoutOrphan(text) {
        const last = text.lastIndexOf(" ")
        return last > 0 && text.indexOf(" ") < last ? text.slice(0, last) + "\u00a0" + text.slice(last + 1) : text
    }

    // A " · " list that wraps before a separator, never after one: no line ends on "·".
    function breakBeforeSeparators(text) {
        return text.replace(/ · /g, " ·\u00a0")
    }

    // The colour of a Vpn.Tone.
    function tone(value) {
        switch (value) {
        case Vpn.Success: return success
        case Vpn.Warning: return warning
        case Vpn.Failure: return failure
        default: return secondaryText
        }
    }
}

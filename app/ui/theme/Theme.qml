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

    // Greys of the surfaces and controls, darkest first.
    readonly property color fieldBackground: "#0A0A0A"
    readonly property color searchBackground: "#0E0E0E"
    readonly property color choiceBackground: "#141414"
    readonly property color cardHover: "#151515"
    readonly property color surfaceRaised: "#1A1A1A"       // menus, an idle icon tile
    readonly property color controlHover: "#1C1C1C"
    readonly property color surfaceHigh: "#1E1E1E"         // the toast, a pressed text button
    readonly property color controlPressed: "#222222"
    readonly property color highlight: "#262626"           // a highlighted menu entry, a chip
    readonly property color switchTrack: "#2A2A2A"
    readonly property color outline: "#2C2C2C"             // the border of toasts, menus and chips
    readonly property color dotIdle: "#333333"
    readonly property color outlineStrong: "#3A3A3A"       // text fields, the sheet's handle
    readonly property color radioIdle: "#4A4A4A"
    readonly property color handle: "#5A5A5A"              // the scroll bar, an empty check box
    readonly property color placeholderText: "#6A6A6A"
    readonly property color knob: "#8A8A8A"                // a switch's knob off, a held scroll bar

    // Dark golds: the badge tiles and the small outlined accent chips.
    readonly property color badgeFill: "#1F1A00"
    readonly property color badgeBorder: "#3D3300"
    readonly property color accentChipHover: "#1A1600"
    readonly property color accentChipPressed: "#2A2300"    // also the live chat's avatar
    readonly property color accentChipBorder: "#7A6500"

    readonly property color sheetScrim: "#99000000"
    readonly property color dialogScrim: "#AA000000"
    // The light sweep across a glowing button.
    readonly property color shine: "#66FFFFFF"
    readonly property color shineClear: "#00FFFFFF"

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

// Colours, fonts and the symbol table shared by every screen. Light palette; 1 pt = 1 logical px.
pragma Singleton
import QtQuick

QtObject {
    readonly property color accent: "#007AFF"
    readonly property color blue: "#007AFF"
    readonly property color indigo: "#5856D6"
    readonly property color green: "#34C759"
    readonly property color gray6: "#F2F2F7"
    readonly property color gray5: "#E5E5EA"
    readonly property color gray4: "#D1D1D6"
    readonly property color primary: "#000000"
    readonly property color secondary: "#993C3C43"
    readonly property color secondaryInverted: "#99C3C3BC"
    readonly property color tertiary: "#4D3C3C43"
    readonly property color separator: "#4A3C3C43"
    readonly property color groupedBackground: "#F2F2F7"
    readonly property color background: "#FFFFFF"
    readonly property color dim: "#B3000000"

    readonly property int bodySize: 17
    readonly property int headlineSize: 17
    readonly property int footnoteSize: 13
    readonly property int subjectSize: 15
    readonly property int defaultPadding: 16
    readonly property int defaultSpacing: 8

    // Platform symbol names → icons of the installed theme. One table, so one place to fix.
    readonly property var symbols: ({
        "square.and.arrow.down": "document-save-symbolic",
        "square.and.arrow.up": "send-to-symbolic",
        "checkmark.circle.fill": "emblem-default-symbolic",
        "film": "video-x-generic-symbolic",
        "folder": "folder-symbolic",
        "gearshape": "emblem-system-symbolic",
        "envelope": "mail-unread-symbolic",
        "apps.iphone": "view-app-grid-symbolic",
        "pencil": "document-edit-symbolic",
        "chevron.right": "go-next-symbolic",
        "chevron.left": "go-previous-symbolic",
        "play.fill": "media-playback-start-symbolic",
        "pause.fill": "media-playback-pause-symbolic",
        "speaker.wave.2.fill": "audio-volume-high-symbolic",
        "speaker.slash.fill": "audio-volume-muted-symbolic",
        "xmark": "window-close-symbolic"
    })
    function symbol(name) {
        return symbols[name] !== undefined ? symbols[name] : name
    }
}

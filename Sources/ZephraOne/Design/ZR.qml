pragma Singleton
import QtQuick
import ZephraServices

// The colour tokens of the current appearance. Views paint only with these.
QtObject {
    readonly property bool dark: Appearance.dark

    readonly property color ink: Bridge.color("ink", dark)
    readonly property color inkMuted: Bridge.color("inkMuted", dark)
    readonly property color secondary: Bridge.color("secondary", dark)
    readonly property color surface: Bridge.color("surface", dark)
    readonly property color secondaryTint: Bridge.color("secondaryTint", dark)
    readonly property color background: Bridge.color("background", dark)
    readonly property color border: Bridge.color("border", dark)
    readonly property color ring: Bridge.color("ring", dark)
    readonly property color link: Bridge.color("link", dark)
    readonly property color warning: Bridge.color("warning", dark)
    readonly property color destructive: Bridge.color("destructive", dark)
    readonly property color destructiveFill: Bridge.color("destructiveFill", dark)
    readonly property color success: Bridge.color("success", dark)
    readonly property color glassLight: Bridge.color("glassLight", dark)
    readonly property color glassCard: Bridge.color("glassCard", dark)
    readonly property color glassStrong: Bridge.color("glassStrong", dark)
    readonly property color accentSoft: Bridge.color("accentSoft", dark)
    readonly property color strongGlow: Bridge.color("strongGlow", dark)
    readonly property color shadowPanel: Bridge.color("shadowPanel", dark)
    readonly property color shadowCard: Bridge.color("shadowCard", dark)
    readonly property color shimmer: Bridge.color("shimmer", dark)
    readonly property color primary: Bridge.color("primary", dark)
    readonly property color amber: Bridge.color("amber", dark)
    readonly property color primaryText: Bridge.color("primaryText", dark)
    // QML reads a name starting with "on" as a signal handler: onDestructive is spelt with a suffix.
    readonly property color onDestructiveColor: Bridge.color("onDestructive", dark)
    readonly property color focusGlow: Bridge.color("focusGlow", dark)
    readonly property color shadowAccent: Bridge.color("shadowAccent", dark)
    readonly property color panelText: Bridge.color("panelText", dark)
    readonly property color panelMuted: Bridge.color("panelMuted", dark)
    readonly property color panelSuccess: Bridge.color("panelSuccess", dark)
    readonly property color panelDestructive: Bridge.color("panelDestructive", dark)
    readonly property color panelHover: Bridge.color("panelHover", dark)
    readonly property color panelSelected: Bridge.color("panelSelected", dark)
    readonly property color panelStroke: Bridge.color("panelStroke", dark)
    readonly property color glassMenu: Bridge.color("glassMenu", dark)

    readonly property real radiusSm: 6
    readonly property real radiusMd: 12
    readonly property real radiusLg: 18
    readonly property real radiusPill: 999

    // True while a view is drawn as a still picture: no service calls, no
    // entrance animation, no scroll views.
    readonly property bool snapshot: ViewEnvironment.snapshot
    readonly property bool reduceMotion: ViewEnvironment.reduceMotion
}

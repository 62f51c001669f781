import QtQuick
import Zephra
import ZephraServices

// The permission-mode chip of the status row and its list above it.
// `session`: {permissionMode, changeMode(mode)}. Choosing the mode that
// allows everything only raises `confirmBypass` for the session pane.
Item {
    id: menu
    property var session: null
    property bool confirmBypass: false
    property bool open: false

    readonly property string mode: session && session.permissionMode ? session.permissionMode : "default"
    readonly property var entry: ComposerSupport.modeOption(mode)
    readonly property bool bypass: mode === "bypassPermissions"

    implicitWidth: chip.width
    implicitHeight: chip.height
    width: implicitWidth
    height: implicitHeight
    z: open ? 2 : 0

    StatusItem {
        id: chip
        tint: menu.bypass ? ZR.destructive : menu.open ? ZR.ink : ZR.inkMuted
        active: menu.open
        help: "O que o agente pode fazer sem perguntar (Ctrl+Shift+M alterna)"
        Accessible.role: Accessible.Button
        Accessible.name: "Modo de permissão: " + menu.entry.title
        Accessible.description: "Escolha o que o agente pode fazer sem perguntar"
        onClicked: menu.open = !menu.open
        Icon { name: menu.entry.symbol; size: 10; color: chip.tint; anchors.verticalCenter: parent.verticalCenter }
        Text { text: menu.entry.title; font: chip.font; color: chip.tint; anchors.verticalCenter: parent.verticalCenter }
        Icon { name: "chevron.down"; size: 7; color: chip.tint; anchors.verticalCenter: parent.verticalCenter }
    }

    Loader {
        id: popover
        active: menu.open
        x: 0
        anchors.bottom: chip.top
        anchors.bottomMargin: 6
        sourceComponent: ModeList {
            objectName: "modeList"
            session: menu.session
            onClose: menu.open = false
            onBypassRequested: menu.confirmBypass = true
        }
    }
}

import QtQuick
import Zephra

// Hides or shows the sidebar. The shortcut belongs to the sidebar command.
Item {
    id: toggle
    property bool collapsed: false
    readonly property string actionName: collapsed ? "Mostrar barra lateral" : "Ocultar barra lateral"
    readonly property string tip: actionName + " (Ctrl+Alt+S)"
    signal toggled()

    width: 28
    height: 26
    Accessible.role: Accessible.Button
    Accessible.name: actionName
    Accessible.onPressAction: toggled()

    Icon { anchors.centerIn: parent; name: "sidebar.left"; size: 14; color: ZR.inkMuted }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: toggle.toggled()
    }
    ZRToolTip { shown: area.containsMouse; text: toggle.tip }
}

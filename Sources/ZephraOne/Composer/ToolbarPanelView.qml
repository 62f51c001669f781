import QtQuick
import Zephra
import ZephraServices

// The composer's floating dark card: a column of rows, fixed width, the
// keyboard focus as it appears, Escape runs `close`. `chrome` alone draws
// the card's background for other panels (the model picker).
FocusScope {
    id: panel
    property real panelWidth: 228
    default property alias content: column.data
    signal close()

    width: panelWidth
    implicitHeight: column.implicitHeight + 10
    height: implicitHeight
    Accessible.role: Accessible.Pane

    Component.onCompleted: if (!ZR.snapshot) forceActiveFocus()

    PanelChrome { anchors.fill: parent }
    Column {
        id: column
        x: 5
        y: 5
        width: panel.width - 10
        spacing: 2
    }
    EscapeClaim {
        active: panel.visible
        onTriggered: panel.close()
    }

    // Enters scaled from 0.98 at its bottom-leading corner, fading in.
    transformOrigin: Item.BottomLeft
    opacity: shown ? 1 : 0
    scale: shown || ZR.reduceMotion ? 1 : 0.98
    property bool shown: ZR.snapshot
    Behavior on opacity { enabled: !ZR.snapshot; NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    Behavior on scale { enabled: !ZR.snapshot; NumberAnimation { duration: 220; easing.type: Easing.OutBack } }
    Timer { interval: 0; running: !ZR.snapshot; onTriggered: panel.shown = true }
}

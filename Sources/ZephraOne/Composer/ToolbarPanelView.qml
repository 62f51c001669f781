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
    opacity: arrival.value
    scale: Motion.reduce ? 1 : 0.98 + 0.02 * arrival.value
    property bool shown: ZR.snapshot
    property MotionValue arrival: MotionValue { curve: Motion.card; target: panel.shown ? 1 : 0 }
    Timer { interval: 0; running: !ZR.snapshot; onTriggered: panel.shown = true }
}

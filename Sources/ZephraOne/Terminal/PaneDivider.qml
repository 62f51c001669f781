import QtQuick
import Zephra

// The line between the conversation and a side pane, with a 9-point strip
// that drags the pane's width: leftwards widens the pane on its right. The
// owner keeps the width (`width` of the pane, written through `paneWidth`).
Item {
    id: divider
    property real paneWidth: 0
    property real minimum: 0
    property real maximum: 10000
    // The width when the drag under way began; NaN between drags.
    property real start: NaN

    width: 1
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        color: ZR.border
    }
    MouseArea {
        id: strip
        objectName: "dividerStrip"
        width: 9
        height: parent.height
        anchors.horizontalCenter: parent.horizontalCenter
        cursorShape: Qt.SizeHorCursor
        hoverEnabled: true
        enabled: !ZR.snapshot
        property real pressX: 0
        property bool dragging: false

        onPressed: (mouse) => { pressX = mapToGlobal(mouse.x, 0).x; dragging = false }
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            const translation = mapToGlobal(mouse.x, 0).x - pressX
            if (!dragging && Math.abs(translation) < 1)
                return
            dragging = true
            if (isNaN(divider.start))
                divider.start = Math.min(divider.paneWidth, divider.maximum)
            divider.paneWidth = Math.min(Math.max(divider.start - translation, divider.minimum), divider.maximum)
        }
        onReleased: { dragging = false; divider.start = NaN }
        onCanceled: { dragging = false; divider.start = NaN }
    }
}

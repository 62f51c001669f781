import QtQuick
import Zephra
import ZephraServices

// Gives the view it fills a right-click (or Control-click) menu drawn by the
// window's overlay layer. `items` is a function returning the entries (see
// Bridge.showMenu); it is called again at every click. Other clicks pass on.
MouseArea {
    id: area
    property var items: function() { return [] }

    anchors.fill: parent
    enabled: !ZR.snapshot
    acceptedButtons: Qt.RightButton | Qt.LeftButton
    propagateComposedEvents: true

    onPressed: (mouse) => {
        const control = mouse.button === Qt.LeftButton && (mouse.modifiers & Qt.ControlModifier)
        if (mouse.button !== Qt.RightButton && !control) {
            mouse.accepted = false
            return
        }
        const window = Window.window
        const point = area.mapToItem(null, mouse.x, mouse.y)
        Bridge.showMenu(point.x, point.y, window ? ZROverlays.windowNumber(window) : undefined, area.items())
    }
}

import QtQuick
import Zephra
import ZephraServices

// Gives the view it fills a right-click (or Control-click) menu drawn by the
// window's overlay layer. `items` is a function returning the entries (see
// Bridge.showMenu); it is called again at every click. Other clicks pass on.
// The same entries are offered to assistive technology as press actions of
// hidden accessible children ("Parent › Child" for submenu entries).
MouseArea {
    id: area
    property var items: function() { return [] }

    anchors.fill: parent
    enabled: !ZR.snapshot
    acceptedButtons: Qt.RightButton | Qt.LeftButton
    propagateComposedEvents: true

    // Rebuilt whenever `items` is given anew; none in a still snapshot.
    readonly property var accessibleActions: ZR.snapshot ? [] : Bridge.menuActions(area.items())

    // Runs the entry at `path` of a fresh call of `items`.
    function run(path) {
        let entries = area.items()
        let entry = null
        for (let depth = 0; depth < path.length; ++depth) {
            entry = entries ? entries[path[depth]] : null
            if (!entry)
                return
            entries = entry.children
        }
        if (entry && entry.enabled !== false && typeof entry.action === "function")
            entry.action()
    }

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

    Repeater {
        model: area.accessibleActions
        Item {
            objectName: "menuAction"
            Accessible.role: Accessible.MenuItem
            Accessible.name: modelData.title
            Accessible.onPressAction: area.run(modelData.path)
        }
    }
}

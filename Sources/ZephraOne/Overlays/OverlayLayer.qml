import QtQuick
import Zephra
import ZephraServices

// Laid over each window's whole content: draws the window's context menu,
// confirmation card (over a dimmed backdrop) and toast from the overlay
// service, and tells the service which window it lives in.
Item {
    id: layer
    anchors.fill: parent
    property var windowNumber: undefined

    readonly property var menu: ZROverlays.menu
    readonly property var confirmation: ZROverlays.confirmation
    readonly property var toast: ZROverlays.toast

    function drawn(overlay) {
        return overlay !== undefined && overlay !== null
            && (overlay.window === undefined || layer.windowNumber === undefined || overlay.window === layer.windowNumber)
    }

    readonly property bool menuShown: drawn(menu)
    readonly property bool cardShown: drawn(confirmation)
    readonly property bool toastShown: drawn(toast)

    function adopt(window) {
        if (layer.windowNumber !== undefined)
            ZROverlays.unregisterWindow(layer.windowNumber)
        layer.windowNumber = window ? ZROverlays.windowNumber(window) : undefined
        if (layer.windowNumber !== undefined)
            ZROverlays.registerWindow(layer.windowNumber)
    }
    Component.onCompleted: Qt.callLater(() => adopt(Window.window))
    Component.onDestruction: if (windowNumber !== undefined) ZROverlays.unregisterWindow(windowNumber)

    // The menu layer: a click anywhere outside the panel closes the menu.
    MouseArea {
        id: menuCatcher
        anchors.fill: parent
        visible: layer.menuShown
        acceptedButtons: Qt.AllButtons
        onPressed: ZROverlays.closeMenu()
        ContextMenuPanel {
            id: menuPanel
            objectName: "contextMenuPanel"
            menu: layer.menuShown ? layer.menu : null
            readonly property point origin: layer.menuShown ? Bridge.menuOrigin(layer.menu, layer.width, layer.height) : Qt.point(0, 0)
            x: origin.x
            y: origin.y
            submenuOnLeft: layer.menuShown && Bridge.submenuOnLeft(layer.menu, layer.width)
            focus: layer.menuShown
            onChoose: (index, childIndex) => ZROverlays.chooseMenuItem(layer.menu.id, index, childIndex)
            onClose: ZROverlays.closeMenu()
            onMenuChanged: { openChild = -1; if (menu) forceActiveFocus() }
            // Each new menu fades in, growing from 0.97 at its top-left corner
            // with the menu motion (a fade alone when motion is reduced).
            property MotionValue arrival: MotionValue { curve: Motion.menu; target: 1 }
            opacity: Math.min(1, arrival.value)
            transform: Scale { readonly property real amount: Motion.reduce ? 1 : 0.97 + 0.03 * menuPanel.arrival.value; xScale: amount; yScale: amount }
            Connections {
                target: layer
                function onMenuChanged() {
                    if (!layer.menuShown || Motion.still)
                        return
                    menuPanel.arrival.jump(0)
                    menuPanel.arrival.target = 1
                }
            }
            // Clicks on the panel itself stay on the panel.
            MouseArea { anchors.fill: parent; z: -1; acceptedButtons: Qt.AllButtons }
        }
    }

    // The confirmation layer.
    Rectangle {
        id: backdrop
        anchors.fill: parent
        // Clickable from the moment the card shows, while it still fades in.
        visible: layer.cardShown || opacity > 0
        opacity: layer.cardShown ? 1 : 0
        color: Qt.rgba(0, 0, 0, 0.28)
        Behavior on opacity {
            enabled: !Motion.still
            NumberAnimation { duration: Motion.card.reducedDuration; easing.type: Easing.BezierSpline; easing.bezierCurve: Motion.easeOut }
        }
        MouseArea {
            anchors.fill: parent
            enabled: layer.cardShown
            onClicked: ZROverlays.resolve(false)
        }
    }
    ConfirmCard {
        id: card
        objectName: "confirmCard"
        anchors.centerIn: parent
        height: implicitHeight
        visible: layer.cardShown
        confirmation: layer.cardShown ? layer.confirmation : null
        focus: layer.cardShown
        onResolve: (confirmed) => ZROverlays.resolve(confirmed)
        onConfirmationChanged: if (confirmation) forceActiveFocus()
        // Arrives with the card motion: a fade with a scale from 0.97 (a fade alone when motion is reduced).
        property MotionValue arrival: MotionValue { curve: Motion.card; target: layer.cardShown ? 1 : 0 }
        opacity: Math.min(1, arrival.value)
        scale: Motion.reduce ? 1 : 0.97 + 0.03 * arrival.value
    }

    // The toast, 24 points from the bottom right; clicks pass through.
    ToastView {
        objectName: "toast"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: layer.toastShown
        model: layer.toastShown ? layer.toast : null
        property MotionValue arrival: MotionValue { curve: Motion.card; target: layer.toastShown ? 1 : 0 }
        opacity: Math.min(1, arrival.value)
    }
}

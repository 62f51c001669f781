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
    Component.onCompleted: {
        menuMoved()
        cardMoved()
        toastMoved()
        Qt.callLater(() => adopt(Window.window))
    }
    Component.onDestruction: if (windowNumber !== undefined) ZROverlays.unregisterWindow(windowNumber)

    // What each layer last drew: a closed menu, an answered card and a toast
    // that went away stay drawn, taking no input, while they leave.
    property var heldMenu: null
    property var heldConfirmation: null
    property var heldToast: null

    // Each layer follows its overlay here, in one place, so that input is
    // cut the moment an overlay goes and restored before focus is asked for.
    function menuMoved() {
        if (drawn(menu)) {
            menuLayer.enabled = true
            heldMenu = menu
            // Each new menu grows in from nothing, even over one leaving.
            if (!Motion.still)
                menuPanel.arrival.jump(0)
            menuPanel.arrival.target = 1
            menuPanel.forceActiveFocus()
        } else {
            menuLayer.enabled = false
            menuPanel.arrival.target = 0
        }
    }
    function cardMoved() {
        if (drawn(confirmation)) {
            const arriving = !card.enabled
            card.enabled = true
            heldConfirmation = confirmation
            // A queued card takes the place of the answered one: only the content changes.
            if (arriving)
                card.arrival.curve = Motion.card
            card.arrival.target = 1
            card.forceActiveFocus()
        } else {
            card.enabled = false
            card.arrival.curve = Motion.menu
            card.arrival.target = 0
        }
    }
    function toastMoved() {
        if (drawn(toast)) {
            heldToast = toast
            toastView.arrival.curve = Motion.card
            toastView.arrival.target = 1
        } else {
            // Only the toast's own dismissal takes it away: always the slow ease-out.
            toastView.arrival.curve = Motion.toastOut
            toastView.arrival.target = 0
        }
    }
    onMenuChanged: menuMoved()
    onConfirmationChanged: cardMoved()
    onToastChanged: toastMoved()
    onWindowNumberChanged: { menuMoved(); cardMoved(); toastMoved() }

    // The menu layer: a click anywhere outside the panel closes the menu.
    // A plain item around it, as a MouseArea's own `enabled` does not reach
    // the panel inside.
    Item {
        id: menuLayer
        anchors.fill: parent
        visible: layer.menuShown || menuPanel.arrival.moving
        enabled: false
        MouseArea {
            id: menuCatcher
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: ZROverlays.closeMenu()
            ContextMenuPanel {
                id: menuPanel
                objectName: "contextMenuPanel"
                menu: layer.heldMenu
                readonly property point origin: layer.heldMenu ? Bridge.menuOrigin(layer.heldMenu, layer.width, layer.height) : Qt.point(0, 0)
                x: origin.x
                y: origin.y
                submenuOnLeft: layer.heldMenu !== null && Bridge.submenuOnLeft(layer.heldMenu, layer.width)
                focus: layer.menuShown
                onChoose: (index, childIndex) => ZROverlays.chooseMenuItem(layer.menu.id, index, childIndex)
                onClose: ZROverlays.closeMenu()
                onMenuChanged: { openChild = -1; if (menu && enabled) forceActiveFocus() }
                // Each menu comes and goes with a fade and a scale from 0.97 at
                // its top-left corner, with the menu motion (a fade alone when
                // motion is reduced).
                property MotionValue arrival: MotionValue { curve: Motion.menu; target: 0 }
                opacity: Math.max(0, Math.min(1, arrival.value))
                transform: Scale { readonly property real amount: Motion.reduce ? 1 : 0.97 + 0.03 * menuPanel.arrival.value; xScale: amount; yScale: amount }
                Connections {
                    target: menuPanel.arrival
                    function onMovingChanged() {
                        if (!menuPanel.arrival.moving && !layer.menuShown)
                            layer.heldMenu = null
                    }
                }
                // Clicks on the panel itself stay on the panel.
                MouseArea { anchors.fill: parent; z: -1; acceptedButtons: Qt.AllButtons }
            }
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
        visible: layer.cardShown || arrival.moving
        // An answered card takes no more clicks or keys while it leaves.
        enabled: false
        confirmation: layer.heldConfirmation
        focus: layer.cardShown
        onResolve: (confirmed) => ZROverlays.resolve(confirmed)
        onConfirmationChanged: if (confirmation && enabled) forceActiveFocus()
        // Arrives with the card motion and leaves with the menu motion: a fade
        // with a scale from 0.97 (a fade alone when motion is reduced).
        property MotionValue arrival: MotionValue { curve: Motion.card; target: 0 }
        opacity: Math.max(0, Math.min(1, arrival.value))
        scale: Motion.reduce ? 1 : 0.97 + 0.03 * arrival.value
        Connections {
            target: card.arrival
            function onMovingChanged() {
                if (!card.arrival.moving && !layer.cardShown)
                    layer.heldConfirmation = null
            }
        }
    }

    // The toast, 24 points from the bottom right; clicks pass through.
    ToastView {
        id: toastView
        objectName: "toast"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: layer.toastShown || arrival.moving
        model: layer.heldToast
        // Comes up from the window's bottom edge and goes back down to it,
        // with a fade (the fade alone when motion is reduced).
        property MotionValue arrival: MotionValue { curve: Motion.card; target: 0 }
        opacity: Math.max(0, Math.min(1, arrival.value))
        transform: Translate { y: Motion.reduce ? 0 : (1 - toastView.arrival.value) * (toastView.height + toastView.anchors.margins) }
        Connections {
            target: toastView.arrival
            function onMovingChanged() {
                if (!toastView.arrival.moving && !layer.toastShown)
                    layer.heldToast = null
            }
        }
    }
}

import QtQuick
import Zephra

// A number that follows `target` with one of `Motion`'s named motions: its
// spring normally, its ease-out when motion is reduced, at once in a still
// snapshot. Views bind what moves (opacity, scale, offset) to `value`.
QtObject {
    id: motion
    property var curve: Motion.card
    property real target: 0
    // Motions without a spring (a toast leaving) always ease.
    readonly property bool springs: curve.spring > 0
    // Whether a change now follows the ease-out rather than the spring.
    readonly property bool eases: Motion.reduce || !springs
    readonly property real value: eases ? eased : sprung
    // Still on its way: a leaving view stays drawn while this holds.
    readonly property bool moving: value !== target

    // Moves to `to` at once, then follows `target` again with the motion.
    // Both tracks are written, not only the target: mid-flight towards `to`
    // the target does not change, yet the motion must stop where it is.
    function jump(to) {
        motion.instant = true
        motion.target = to
        motion.sprung = to
        motion.eased = to
        motion.sprung = Qt.binding(() => motion.target)
        motion.eased = Qt.binding(() => motion.target)
        motion.instant = false
    }
    property bool instant: false

    property real sprung: target
    property real eased: target
    Behavior on sprung {
        enabled: !Motion.still && !motion.instant && !Motion.reduce && motion.springs
        SpringAnimation {
            id: springAnimation
            spring: motion.curve.spring
            damping: motion.curve.damping
            mass: motion.curve.mass
            epsilon: motion.curve.epsilon
        }
    }
    Behavior on eased {
        enabled: !Motion.still && !motion.instant && (Motion.reduce || !motion.springs)
        NumberAnimation {
            id: easeAnimation
            duration: Motion.reduce ? motion.curve.reducedDuration : motion.curve.duration
            easing.type: Easing.BezierSpline
            easing.bezierCurve: Motion.easeOut
        }
    }
}

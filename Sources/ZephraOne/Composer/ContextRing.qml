import QtQuick
import Zephra

// How full the context window is, as a ring that grows clockwise from the
// top in the colour of its level. `meter`: {fraction, level}.
Canvas {
    id: ring
    property var meter: ({})
    property real size: 14

    readonly property real fraction: Math.max(0, Math.min(1, meter && meter.fraction ? meter.fraction : 0))
    readonly property color levelColor: !meter || meter.level === "normal" || !meter.level ? ZR.link
        : meter.level === "warning" ? ZR.warning : ZR.destructive
    readonly property color trackColor: Qt.rgba(ZR.inkMuted.r, ZR.inkMuted.g, ZR.inkMuted.b, ZR.inkMuted.a * 0.22)

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    onFractionChanged: requestPaint()
    onLevelColorChanged: requestPaint()
    onTrackColorChanged: requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const radius = (size - 2) / 2 - 1
        const centre = size / 2
        ctx.lineWidth = 2
        ctx.strokeStyle = trackColor
        ctx.beginPath()
        ctx.arc(centre, centre, radius, 0, 2 * Math.PI)
        ctx.stroke()
        if (fraction <= 0)
            return
        ctx.strokeStyle = levelColor
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.arc(centre, centre, radius, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * fraction)
        ctx.stroke()
    }
}

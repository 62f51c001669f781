import QtQuick
import Zephra

// The thin bar of the context card: one rectangle per share with tokens,
// 2 points apart, and the cached part hatched over the start; clipped to a
// capsule.
Canvas {
    id: bar
    // [{ tokens, color }]
    property var segments: []
    property real window: 0
    property real cached: 0

    height: 6
    Accessible.ignored: true

    Hatch { id: stripes; visible: false; spacing: 3 }

    onSegmentsChanged: requestPaint()
    onWindowChanged: requestPaint()
    onCachedChanged: requestPaint()
    onWidthChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        if (window <= 0)
            return
        ctx.save()
        ctx.beginPath()
        ctx.roundedRect(0, 0, width, height, height / 2, height / 2)
        ctx.clip()
        const shown = segments.filter(s => s.tokens > 0)
        const available = Math.max(0, width - 2 * Math.max(0, shown.length - 1))
        let x = 0
        for (const segment of shown) {
            const w = Math.max(available * segment.tokens / window, 1)
            ctx.fillStyle = segment.color
            ctx.fillRect(x, 0, w, height)
            x += w + 2
        }
        if (cached >= 1) {
            const w = Math.max(available * cached / window, 2)
            ctx.beginPath()
            ctx.rect(0, 0, w, height)
            ctx.clip()
            ctx.beginPath()
            stripes.trace(ctx, 0, 0, w, height)
            ctx.strokeStyle = ZR.success
            ctx.lineWidth = 1.2
            ctx.lineCap = "butt"
            ctx.miterLimit = 10
            ctx.stroke()
        }
        ctx.restore()
    }
}

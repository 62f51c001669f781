import QtQuick
import Zephra

// Parallel stripes at 45°, rising left to right, stroked over the whole item
// and clipped to its rounded rectangle. `trace` adds the same stripes for
// any rectangle to another canvas's path.
Canvas {
    id: hatch
    property real spacing: 3
    property color strokeColor: ZR.success
    property real lineWidth: 1
    property real cornerRadius: 0

    function trace(ctx, x, y, w, h) {
        for (let at = x - h; at < x + w; at += spacing) {
            ctx.moveTo(at, y + h)
            ctx.lineTo(at + h, y)
        }
    }

    onSpacingChanged: requestPaint()
    onStrokeColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.save()
        ctx.beginPath()
        ctx.roundedRect(0, 0, width, height, cornerRadius, cornerRadius)
        ctx.clip()
        ctx.beginPath()
        trace(ctx, 0, 0, width, height)
        ctx.strokeStyle = strokeColor
        ctx.lineWidth = lineWidth
        ctx.lineCap = "butt"
        ctx.miterLimit = 10
        ctx.stroke()
        ctx.restore()
    }
}

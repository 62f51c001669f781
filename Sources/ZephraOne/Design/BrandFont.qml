pragma Singleton
import QtQuick

// The brand typeface. Nothing is drawn heavier than semibold; every light
// weight is the 300 cut. Sizes are in the design's points (one logical pixel).
QtObject {
    readonly property string family: "Outfit"

    function designWeight(weight) {
        if (weight === undefined || weight === Font.Normal)
            return Font.Normal
        if (weight < Font.Normal)
            return Font.Light
        if (weight === Font.Medium)
            return Font.Medium
        return Font.DemiBold
    }

    function font(size, weight) {
        return Qt.font({ family: family, pixelSize: Math.round(size), weight: designWeight(weight) })
    }
}

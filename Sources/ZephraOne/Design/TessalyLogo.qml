import QtQuick
import Zephra
import ZephraServices

// The word logo: the letters and their dot, never narrower than 120.
Item {
    id: logo
    property string variant: "auto"    // "auto", "white", "black", "accent"
    property real logoWidth: 160

    readonly property real drawnWidth: Math.max(logoWidth, 120)
    readonly property color lettersColor: variant === "white" || variant === "accent" ? "#FFFFFF"
        : variant === "black" ? "#1C1C1C" : (ZR.dark ? "#FFFFFF" : "#1C1C1C")
    readonly property color dotColor: variant === "accent" ? "#F7CF49" : lettersColor

    implicitWidth: drawnWidth
    implicitHeight: drawnWidth * 0.3289193978106401
    Accessible.role: Accessible.StaticText
    Accessible.name: "Tessaly"

    VectorPath {
        anchors.fill: parent
        pathData: Bridge.logoLettersPath
        designWidth: 389.977
        designHeight: 128.271
        // The outlines come from the typeface, whose strokes overlap and whose
        // counters wind the other way: non-zero keeps the strokes whole and
        // still cuts the counters.
        evenOdd: false
        color: logo.lettersColor
    }
    VectorPath {
        anchors.fill: parent
        pathData: Bridge.logoDotPath
        designWidth: 389.977
        designHeight: 128.271
        color: logo.dotColor
    }
}

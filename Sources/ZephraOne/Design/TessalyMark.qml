import QtQuick
import Zephra
import ZephraServices

// The brand mark at a height of `size`, in the ink colour.
VectorPath {
    property real size: 24
    width: size * 49.591 / 51.221
    height: size
    pathData: Bridge.markPath
    designWidth: 49.591
    designHeight: 51.221
    evenOdd: true
    color: ZR.ink
    Accessible.ignored: true
}

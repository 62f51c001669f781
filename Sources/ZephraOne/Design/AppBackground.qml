import QtQuick
import Zephra

// The plain colour under every window's content.
Rectangle {
    anchors.fill: parent
    color: ZR.background
    Accessible.ignored: true
}

import QtQuick
import Zephra

// One page of the service's site inside a window. The web engine loads only
// when a site view is made: the page itself lives in the separate module
// Zephra.Web, loaded here on demand. `url` is read once; to show another
// page make a new view. `accountWindow` marks the first request as coming
// from the app's account window. Callers give it a height and clip it.
Item {
    id: view
    property url url
    property bool accountWindow: false
    // Asked before an address that is neither a web page nor a mail link
    // leaves the view; (address) => void. Absent: such addresses do nothing.
    property var askToOpen
    readonly property alias loaded: loader.status

    Loader {
        id: loader
        anchors.fill: parent
        active: !ZR.snapshot && view.url.toString() !== ""
        source: "qrc:/qt/qml/ZephraWeb/SiteWebContent.qml"
        onLoaded: {
            item.accountWindow = view.accountWindow
            item.askToOpen = view.askToOpen
            item.home = view.url
        }
    }
    // The still picture shows where the page would be.
    Rectangle {
        anchors.fill: parent
        visible: ZR.snapshot
        color: ZR.surface
        border.color: ZR.border
        border.width: 1
        Text {
            anchors.centerIn: parent
            text: view.url.toString()
            font: BrandFont.font(12, Font.Normal)
            color: ZR.inkMuted
        }
    }
}

import QtQuick
import Zephra
import ZephraServices

// One page of the service's site inside a window. The web engine loads only
// when a site view is made: the page lives in the module ZephraWeb, which
// the QML engine loads on first use. `url` is read once; to show another
// page make a new view. `accountWindow` marks the first request as coming
// from the app's account window. Callers give it a height and clip it.
Item {
    id: view
    property url url
    property bool accountWindow: false
    // Asked before an address that is neither a web page nor a mail link
    // leaves the view: (address, open) => void, calling open() on yes.
    property var askToOpen: function(address, open) {
        Bridge.confirm("Abrir este endereço fora da Tessaly?", address, "Abrir", false, open)
    }
    property var page: null

    Component.onCompleted: {
        if (ZR.snapshot || view.url.toString() === "" || !SiteWeb.available)
            return
        page = Qt.createQmlObject("import ZephraWeb; SiteWebContent { anchors.fill: parent }", view, "SiteWebView")
        page.site = SiteWeb
        page.askToOpen = view.askToOpen
        page.start(view.url, view.accountWindow)
    }

    // The still picture shows where the page would be; so does a process
    // whose web engine cannot draw, with the way to the browser.
    Rectangle {
        anchors.fill: parent
        visible: !view.page
        color: ZR.surface
        border.color: ZR.border
        border.width: 1
        Column {
            anchors.centerIn: parent
            spacing: 8
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: view.url.toString()
                font: BrandFont.font(12, Font.Normal)
                color: ZR.inkMuted
            }
            Text {
                objectName: "openInBrowser"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !ZR.snapshot && view.url.toString() !== ""
                text: "Abrir no navegador"
                font: BrandFont.font(12, Font.DemiBold)
                color: ZR.link
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: SiteWeb.openExternally(view.url)
                }
            }
        }
    }
}

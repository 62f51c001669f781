import QtQuick
import QtWebEngine
import ZephraWeb

// The page of a site view: a web view on a profile of its own that keeps
// cookies, caches and storage in memory only, for as long as the view.
// `site` is the app's SiteWeb singleton: where navigations may go, what
// opens outside, and the end of a signed-in web session. `start` loads the
// page once.
Item {
    id: page
    property var site
    property url home
    property var askToOpen
    readonly property alias view: web
    readonly property alias session: session

    function start(address, accountWindow) {
        home = address
        session.home = address
        session.accountWindow = accountWindow
        web.url = address
    }

    function handOff(address, decision) {
        if (decision === "open")
            site.openExternally(address)
        else if (decision === "ask" && page.askToOpen)
            page.askToOpen(address.toString(), function() { site.openConfirmed(address) })
    }

    WebEngineProfile {
        id: profile
        offTheRecord: true
    }
    SiteWebSession {
        id: session
        profile: profile
    }
    WebEngineView {
        id: web
        anchors.fill: parent
        profile: profile
        onNavigationRequested: function(request) {
            const decision = page.site.navigation(request.url, page.home, request.isMainFrame)
            if (decision === "allow") {
                request.action = WebEngineNavigationRequest.AcceptRequest
                return
            }
            request.action = WebEngineNavigationRequest.IgnoreRequest
            page.handOff(request.url, decision)
        }
        // Never a second view: the address goes where the rule says.
        onNewWindowRequested: function(request) {
            page.handOff(request.requestedUrl, page.site.newWindow(request.requestedUrl))
        }
    }
    Component.onDestruction: if (page.site) page.site.endSession(page.home, session.cookies())
}

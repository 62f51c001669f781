import QtQuick
import QtTest
import Zephra

// Site views with the real web engine, on an address where nothing listens:
// what is checked is how the view is made, not what the site serves.
Item {
    id: root
    width: 640
    height: 480

    Component {
        id: siteComponent
        SiteWebView {
            width: 300
            height: 200
        }
    }

    TestCase {
        name: "SiteWebView"
        when: windowShown

        function test_eachViewHasItsOwnOffTheRecordProfile() {
            const first = createTemporaryObject(siteComponent, root,
                { url: "https://127.0.0.1:9/conta/plano", accountWindow: true })
            const second = createTemporaryObject(siteComponent, root, { url: "https://127.0.0.1:9/creditos" })
            verify(first.page, "the page comes from the web module")
            verify(second.page)
            verify(first.page.view.profile.offTheRecord)
            verify(second.page.view.profile.offTheRecord)
            verify(first.page.view.profile !== second.page.view.profile, "no store is shared between views")
            compare(first.page.home.toString(), "https://127.0.0.1:9/conta/plano")
            compare(first.page.session.accountWindow, true)
            compare(second.page.session.accountWindow, false)
            compare(first.page.session.cookies().length, 0)
        }

        function test_withoutAnAddressNoPageIsMade() {
            const view = createTemporaryObject(siteComponent, root, { url: "" })
            verify(!view.page)
        }
    }
}

import QtQuick
import QtTest
import Zephra
import ZephraServices

Item {
    id: root
    width: 500
    height: 400

    // The account model as the button sees it; the browser sign-in is held
    // open until the test ends it with `outcome`.
    component StandInAccount: QtObject {
        property string step: "needsSite"
        property string stepEmail: ""
        property bool isBusy: false
        property string errorMessage: ""
        property var sites: []
        function signInThroughBrowser(site) {
            sites = sites.concat([site])
            errorMessage = ""
            isBusy = true
        }
        function outcome(newStep, email, error) {
            step = newStep
            stepEmail = email
            errorMessage = error
            isBusy = false
        }
    }

    Component { id: accountComponent; StandInAccount {} }
    Component { id: buttonComponent; SignInButton { width: 340; site: "https://zephra.app" } }

    SignalSpy { id: signedIn; signalName: "signedIn" }

    TestCase {
        name: "SignInButton"
        when: windowShown

        function make(large) {
            const account = createTemporaryObject(accountComponent, root)
            const view = createTemporaryObject(buttonComponent, root, { account: account, large: large })
            signedIn.clear()
            signedIn.target = view
            return { account: account, view: view, button: findChild(view, "signInButton") }
        }

        function test_busyWhileTheBrowserSignInRunsThenToastAndCompletion() {
            const it = make(true)
            compare(it.button.text, "Entrar com Tessaly")
            compare(it.button.width, 340, "large fills the width")
            verify(!findChild(it.view, "signInSpinner").visible)
            mouseClick(it.button)
            compare(it.account.sites, ["https://zephra.app"])
            compare(it.button.text, "Continue no navegador…")
            verify(!it.button.enabled)
            verify(findChild(it.view, "signInSpinner").visible)
            mouseClick(it.button) // disabled: no second sign-in
            compare(it.account.sites.length, 1)
            compare(signedIn.count, 0)

            it.account.outcome("signedIn", "ana@exemplo.com", "")
            compare(signedIn.count, 1)
            compare(ZROverlays.toast.text, "Conectado como ana@exemplo.com")
            compare(ZROverlays.toast.icon, "checkmark.circle.fill")
            compare(it.button.text, "Entrar com Tessaly")
            verify(it.button.enabled)
        }

        function test_aSignInThatDoesNotEndSignedInShowsOnlyTheError_data() {
            return [
                { tag: "failed", step: "needsSite", error: "O navegador não respondeu." },
                { tag: "code step", step: "needsCode", error: "" },
            ]
        }
        function test_aSignInThatDoesNotEndSignedInShowsOnlyTheError(data) {
            const it = make(false)
            verify(it.button.width < 340, "not large: its natural width")
            const toastBefore = ZROverlays.toast ? ZROverlays.toast.id : null
            mouseClick(it.button)
            it.account.outcome(data.step, "ana@exemplo.com", data.error)
            compare(signedIn.count, 0)
            compare(ZROverlays.toast ? ZROverlays.toast.id : null, toastBefore)
            const error = findChild(it.view, "signInButtonError")
            compare(error.visible, data.error !== "")
            compare(error.text, data.error)
            verify(it.button.enabled)
        }

        function test_aChangeOfBusyNotStartedHereIsNotASignIn() {
            const it = make(true)
            it.account.isBusy = true
            it.account.outcome("signedIn", "ana@exemplo.com", "")
            compare(signedIn.count, 0)
        }
    }
}

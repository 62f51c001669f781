import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 560
    height: 640

    AppBackground {}

    // Each call of a model action as "name" or "name:argument".
    property var calls: []

    // The account model's values, with actions that only record their calls.
    function fixture(values) {
        const account = Object.assign({}, values)
        const actions = ["connectSite", "sendCodeTo", "verifyCode", "signInThroughBrowser", "anotherEmail",
                         "signInFromMenu", "signOutFromMenu"]
        for (const name of actions)
            account[name] = function (argument) { root.calls.push(argument === undefined ? name : name + ":" + argument) }
        return account
    }

    // Typed one key at a time into the item that has focus.
    function type(test, text) {
        for (const character of text)
            test.keyClick(character)
    }

    function findChild(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findChild(item.children[i], name)
            if (found)
                return found
        }
        return null
    }

    SignInView {
        id: signIn
        x: 20
        y: 20
        width: 420
    }

    ProfileButton {
        id: profile
        x: 20
        y: 580
    }

    SignalSpy {
        id: settingsSpy
        target: profile
        signalName: "openSettings"
    }

    TestCase {
        name: "SignInSteps"
        when: windowShown

        function init() {
            root.calls = []
            // A step change empties the field: each test starts from an empty one.
            signIn.account = root.fixture({ step: "signedIn" })
        }

        function part(name) {
            const found = root.findChild(signIn, name)
            verify(found, name)
            return found
        }

        function test_eachStepShowsItsTextsAndButtons_data() {
            return [
                { tag: "site", step: "needsSite", prompt: "Informe o endereço do seu site da Tessaly.",
                  primary: "Continuar", placeholder: "https://", browser: true, anotherEmail: false, field: true },
                { tag: "email", step: "needsEmail", prompt: "Enviaremos um código de seis dígitos para o seu e-mail.",
                  primary: "Enviar código", placeholder: "voce@exemplo.com", browser: true, anotherEmail: false, field: true },
                { tag: "code", step: "needsCode", prompt: "Digite o código enviado para ana@exemplo.com.",
                  primary: "Entrar", placeholder: "000000", browser: false, anotherEmail: true, field: true },
                { tag: "signed in", step: "signedIn", prompt: "Conectado como ana@exemplo.com.",
                  primary: "", placeholder: "", browser: false, anotherEmail: false, field: false },
            ]
        }

        function test_eachStepShowsItsTextsAndButtons(data) {
            signIn.account = root.fixture({ step: data.step, stepEmail: "ana@exemplo.com" })
            compare(part("signInPrompt").text, data.prompt)
            compare(part("signInField").visible, data.field)
            compare(part("signInBrowser").visible, data.browser)
            compare(part("signInAnotherEmail").visible, data.anotherEmail)
            if (data.field) {
                compare(part("signInPrimary").text, data.primary)
                compare(part("signInField").placeholderText, data.placeholder)
            }
        }

        function test_returnRunsTheStepsAction_data() {
            return [
                { tag: "site", step: "needsSite", typed: "https://tessaly.example", call: "connectSite:https://tessaly.example" },
                { tag: "email", step: "needsEmail", typed: "ana@exemplo.com", call: "sendCodeTo:ana@exemplo.com" },
                { tag: "code", step: "needsCode", typed: "123456", call: "verifyCode:123456" },
                // The model keeps the code's digits; the view passes what was typed.
                { tag: "code with a space", step: "needsCode", typed: "123 456", call: "verifyCode:123 456" },
            ]
        }

        function test_returnRunsTheStepsAction(data) {
            signIn.account = root.fixture({ step: data.step, stepEmail: "ana@exemplo.com" })
            const field = part("signInField")
            field.forceActiveFocus()
            tryVerify(() => field.activeFocus)
            root.type(this, data.typed)
            compare(field.text, data.typed)
            keyClick(Qt.Key_Return)
            compare(root.calls, [data.call])
        }

        function test_theCodeFieldTakesDigits() {
            signIn.account = root.fixture({ step: "needsCode", stepEmail: "ana@exemplo.com" })
            const field = part("signInField")
            verify(field.inputMethodHints & Qt.ImhDigitsOnly)
            field.forceActiveFocus()
            tryVerify(() => field.activeFocus)
            root.type(this, "908172")
            compare(field.text, "908172")
            waitForRendering(signIn)
            mouseClick(part("signInPrimary"))
            compare(root.calls, ["verifyCode:908172"])
        }

        function test_theNextStepStartsWithAnEmptyField() {
            signIn.account = root.fixture({ step: "needsEmail" })
            const field = part("signInField")
            field.forceActiveFocus()
            tryVerify(() => field.activeFocus)
            root.type(this, "ana@exemplo.com")
            signIn.account = root.fixture({ step: "needsCode", stepEmail: "ana@exemplo.com" })
            compare(field.text, "")
        }

        function test_errorTexts_data() {
            return [
                { tag: "a message", message: "O código não confere. Confira e tente de novo.", shown: true },
                { tag: "empty", message: "", shown: false },
                { tag: "none", message: undefined, shown: false },
            ]
        }

        function test_errorTexts(data) {
            for (const step of ["needsSite", "needsEmail", "needsCode"]) {
                signIn.account = root.fixture({ step: step, stepEmail: "ana@exemplo.com", errorMessage: data.message })
                const error = part("signInError")
                compare(error.visible, data.shown, step)
                if (data.shown)
                    compare(error.text, data.message, step)
            }
        }

        function test_busyTakesNoAction() {
            signIn.account = root.fixture({ step: "needsEmail", isBusy: true })
            const field = part("signInField")
            verify(!field.enabled)
            verify(!part("signInPrimary").enabled)
            waitForRendering(signIn)
            mouseClick(part("signInPrimary"))
            mouseClick(part("signInBrowser"))
            compare(root.calls, [])
        }

        function test_anotherEmailAndTheBrowser() {
            signIn.account = root.fixture({ step: "needsCode", stepEmail: "ana@exemplo.com" })
            waitForRendering(signIn)
            mouseClick(part("signInAnotherEmail"))
            signIn.account = root.fixture({ step: "needsEmail", siteURL: "https://tessaly.example" })
            waitForRendering(signIn)
            mouseClick(part("signInBrowser"))
            compare(root.calls, ["anotherEmail", "signInThroughBrowser:https://tessaly.example"])
        }
    }

    TestCase {
        name: "ProfileMenu"
        when: windowShown

        function init() {
            root.calls = []
            settingsSpy.clear()
            profile.open = false
        }

        function part(name) {
            const found = root.findChild(profile, name)
            verify(found, name)
            return found
        }

        function openMenu(values) {
            profile.account = root.fixture(values)
            waitForRendering(profile)
            mouseClick(part("profileButtonHit"))
            verify(profile.open)
            const menu = part("accountMenu")
            verify(menu.visible)
            waitForRendering(menu)
            return menu
        }

        function test_entries_data() {
            const balance = { limit: 500, available: 120, unlimited: false, isLow: false, fractionLeft: 0.24 }
            return [
                { tag: "signed out", values: { step: "needsEmail" }, name: "Entrar", address: "Não conectado",
                  signIn: true, signedInRows: false },
                { tag: "signed in", values: { step: "signedIn", stepEmail: "ana@exemplo.com", balance: balance },
                  name: "ana", address: "ana@exemplo.com", signIn: false, signedInRows: true },
                // An address is shown only while signed in.
                { tag: "code sent", values: { step: "needsCode", stepEmail: "ana@exemplo.com" }, name: "Entrar",
                  address: "Não conectado", signIn: true, signedInRows: false },
            ]
        }

        function test_entries(data) {
            openMenu(data.values)
            compare(profile.name, data.name)
            compare(part("accountMenuAddress").text, data.address)
            compare(part("accountMenuSignIn").visible, data.signIn)
            verify(part("accountMenuSettings").visible)
            for (const row of ["accountMenuCredits", "accountMenuPlan", "accountMenuSignOut"])
                compare(part(row).visible, data.signedInRows, row)
        }

        function test_entriesActAndClose_data() {
            return [
                { tag: "sign in", step: "needsEmail", row: "accountMenuSignIn", call: "signInFromMenu", pane: "" },
                { tag: "sign out", step: "signedIn", row: "accountMenuSignOut", call: "signOutFromMenu", pane: "" },
                { tag: "settings", step: "needsEmail", row: "accountMenuSettings", call: "", pane: "provider" },
                { tag: "credits", step: "signedIn", row: "accountMenuCredits", call: "", pane: "credits" },
                { tag: "plan", step: "signedIn", row: "accountMenuPlan", call: "", pane: "plan" },
            ]
        }

        function test_entriesActAndClose(data) {
            openMenu({ step: data.step, stepEmail: "ana@exemplo.com" })
            mouseClick(part(data.row))
            verify(!profile.open)
            compare(root.calls, data.call ? [data.call] : [])
            compare(settingsSpy.count, data.pane ? 1 : 0)
            if (data.pane)
                compare(settingsSpy.signalArguments[0][0], data.pane)
        }

        function test_escapeCloses() {
            const menu = openMenu({ step: "signedIn", stepEmail: "ana@exemplo.com" })
            menu.forceActiveFocus()
            tryVerify(() => menu.activeFocus)
            keyClick(Qt.Key_Escape)
            verify(!profile.open)
            compare(root.calls, [])
        }
    }
}

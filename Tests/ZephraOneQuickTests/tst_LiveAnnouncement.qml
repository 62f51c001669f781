import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 200
    height: 200

    Component {
        id: liveComponent
        LiveAnnouncement {}
    }

    TestCase {
        name: "LiveAnnouncement"
        when: windowShown

        function test_eachAnnouncementReachesTheAlertAndShowsItAgain() {
            const live = createTemporaryObject(liveComponent, root, { session: { isRunning: false } })
            const alert = findChild(live, "liveAnnouncement")
            compare(alert.Accessible.role, Accessible.AlertMessage)
            verify(!alert.visible, "nothing said yet: nothing to read")
            let shown = 0
            alert.visibleChanged.connect(() => { if (alert.visible) ++shown })

            live.announce("Pergunta do agente: Qual banco?")
            compare(alert.Accessible.name, "Pergunta do agente: Qual banco?")
            verify(alert.visible)
            compare(shown, 1)
            live.announce("Resposta pronta")
            compare(alert.Accessible.name, "Resposta pronta")
            live.announce("Resposta pronta")
            compare(alert.Accessible.name, "Resposta pronta")
            compare(shown, 3, "every announcement comes into view anew, a repeated one too")
        }
    }
}

import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 400
    height: 300
    Component {
        id: playerComponent
        MediaPlayer { anchors.fill: parent }
    }
    TestCase {
        name: "MediaPlayer"
        when: windowShown
        function test_aPlayerOnlyWhileShownAndNeverPlaysByItself() {
            const view = createTemporaryObject(playerComponent, root, { url: "file:///nonexistent/clip.mp4" })
            tryVerify(() => view.hasPlayer)
            view.visible = false
            verify(!view.hasPlayer)
            view.visible = true
            tryVerify(() => view.hasPlayer)
            const first = view.current
            view.url = "file:///nonexistent/other.mp4"
            tryVerify(() => view.hasPlayer)
            verify(view.current !== first) // a new address, a new player
            verify(!view.playing)
        }
    }
}

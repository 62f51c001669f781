import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 760
    height: 600

    Component {
        id: cardComponent
        MediaCardView { width: 700 }
    }

    TestCase {
        name: "MediaCardView"
        when: windowShown

        function icons(item, name) {
            let found = []
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.name === name && child.visible)
                    found.push(child)
                found = found.concat(icons(child, name))
            }
            return found
        }

        function test_aRunningJobTurnsASpinnerNotAnHourglass() {
            const view = createTemporaryObject(cardComponent, root, { card: { tool: "text_to_image", jobs: [{ id: "j1", status: "pending" }], stalled: false } })
            const spinner = findChild(view, "placeholderSpinner")
            verify(spinner)
            tryVerify(() => spinner.visible)
            verify(!spinner.still, "the live app shows moving progress")
            compare(icons(view, "hourglass").length, 0)
        }

        function test_aDoneJobShowsNoProgress() {
            const view = createTemporaryObject(cardComponent, root, { card: { tool: "text_to_audio", jobs: [{ id: "j1", status: "done", url: "https://example.test/a.mp3", mediaKind: "audio" }], stalled: false } })
            const spinner = findChild(view, "placeholderSpinner")
            verify(!spinner || !spinner.visible)
        }
    }
}

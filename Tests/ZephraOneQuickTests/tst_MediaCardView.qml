import QtQuick
import QtTest
import Zephra

// A video tile loads its player by address; the player follows the tile's
// address and keeps the tile's accessible name. A running job shows moving
// progress.
Item {
    id: root
    width: 760
    height: 600

    Component {
        id: cardComponent
        MediaCardView { width: 700; label: "Cartão de mídia" }
    }

    function findPlayerHost(item) {
        for (let index = 0; index < item.children.length; ++index) {
            const child = item.children[index]
            if (child.Accessible.name === "Vídeo gerado")
                return child
            const found = findPlayerHost(child)
            if (found)
                return found
        }
        return null
    }

    function videoCard(address) {
        return { tool: "text_to_video", stalled: false,
                 jobs: [{ id: "j1", status: "done", url: address, mediaKind: "video" }] }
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

        function test_aVideoTileLoadsItsPlayerWithTheTilesAddress() {
            const view = createTemporaryObject(cardComponent, root, { card: videoCard("file:///nonexistent/clip.mp4") })
            let host = null
            tryVerify(() => (host = root.findPlayerHost(view)) !== null && host.status === Loader.Ready)
            compare(host.item.url.toString(), "file:///nonexistent/clip.mp4")
            tryVerify(() => host.item.hasPlayer)
            verify(!host.item.playing)
        }

        function test_otherTilesLoadNoPlayer() {
            const view = createTemporaryObject(cardComponent, root, { card: {
                tool: "text_to_image", stalled: false,
                jobs: [{ id: "j1", status: "done", url: "file:///nonexistent/a.mp3", mediaKind: "audio" },
                       { id: "j2", status: "pending" }] } })
            waitForRendering(view)
            compare(root.findPlayerHost(view), null)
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

import QtQuick
import QtTest
import Zephra

// A video tile loads its player by address; the player follows the tile's
// address and keeps the tile's accessible name.
Item {
    id: root
    width: 760
    height: 600

    Component {
        id: cardComponent
        MediaCardView { width: root.width; label: "Cartão de mídia" }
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
    }
}

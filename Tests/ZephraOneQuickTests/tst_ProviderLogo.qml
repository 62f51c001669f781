import QtQuick
import QtTest
import Zephra

Item {
    id: root
    width: 200
    height: 200

    Component {
        id: logoComponent
        ProviderLogo { size: 24 }
    }

    TestCase {
        name: "ProviderLogo"
        when: windowShown

        // How many of the logo's pixels are close to the colour (the test
        // window behind it is white).
        function pixelsLike(logo, color) {
            const image = grabImage(logo)
            let count = 0
            for (let y = 0; y < image.height; ++y) {
                for (let x = 0; x < image.width; ++x) {
                    const p = image.pixel(x, y)
                    if (p.a > 0.95 && Math.abs(p.r - color.r) < 0.02 && Math.abs(p.g - color.g) < 0.02 && Math.abs(p.b - color.b) < 0.02)
                        ++count
                }
            }
            return count
        }

        function test_marks_data() {
            return [
                { tag: "openai", kind: "openAI", color: "#000000" },
                { tag: "anthropic", kind: "claude", color: "#d97757" },
                { tag: "google", kind: "gemini", color: "#3186ff" },
                { tag: "qwen", kind: "monogram", color: "#615ced" },
                { tag: "xai", kind: "monogram", color: "#000000" },
                { tag: "OpenAI", kind: "", color: "#000000" },
                { tag: "openrouter", kind: "", color: "#000000" }
            ]
        }
        function test_marks(data) {
            const logo = createTemporaryObject(logoComponent, root, { provider: data.tag })
            compare(logo.kind, data.kind)
            compare(logo.width, 24)
            compare(logo.height, 24)
            verify(pixelsLike(logo, Qt.color(data.color)) > 3, "drawn in " + data.color)
        }

        function test_anOpenAIMarkLeavesItsOverlapsClear() {
            const logo = createTemporaryObject(logoComponent, root, { provider: "openai" })
            const image = grabImage(logo)
            // Its rings alternate: the middle is filled, the ring around it
            // shows the (white) window through.
            verify(image.pixel(12, 12).r < 0.1)
            verify(image.pixel(12, 6).r > 0.9)
        }

        function test_aMonogramShowsItsLabelOnItsTile() {
            const logo = createTemporaryObject(logoComponent, root, { provider: "deepseek" })
            const image = grabImage(logo)
            let light = 0
            // Inside the tile, clear of its rounded corners.
            for (let y = 6; y < 18; ++y) {
                for (let x = 6; x < 18; ++x) {
                    const p = image.pixel(x, y)
                    if (p.r > 0.85 && p.g > 0.85 && p.b > 0.85)
                        ++light
                }
            }
            verify(pixelsLike(logo, Qt.color("#4d6bfe")) > 100, "the tile")
            verify(light > 3, "the label, in white")
        }
    }
}

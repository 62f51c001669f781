import QtQuick
import Zephra

// The main window: our own title bar, the app's background, the content and
// one overlay layer over all of it.
ZRTitleBarWindow {
    id: window
    width: 1200
    height: 860
    visible: true
    title: "Tessaly"

    AppBackground {}
    // The content is built after the first frame, so the window shows at once.
    Loader {
        anchors.fill: parent
        asynchronous: true
        sourceComponent: DesignGallery {}
    }
    OverlayLayer {}
}

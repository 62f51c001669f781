import QtQuick
import Zephra
import QtQuick.Controls.Basic

// A window without the system's title bar: the content runs to the top edge,
// the app draws its own window buttons, and the window moves and resizes
// through the window system (startSystemMove / startSystemResize).
ApplicationWindow {
    id: window
    // Where the window buttons sit; the title-bar controls are placed from it.
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    readonly property int resizeMargin: 6

    flags: Qt.Window | Qt.FramelessWindowHint
    minimumWidth: 820
    minimumHeight: 520
    color: ZR.background
    font: BrandFont.font(14, Font.Normal)

    WindowButtons {
        z: 1000
        chrome: window.chrome
    }

    // Resize handles along the edges and corners, above the content.
    Item {
        anchors.fill: parent
        z: 1001
    Repeater {
        model: [
            { edges: Qt.LeftEdge, cursor: Qt.SizeHorCursor },
            { edges: Qt.RightEdge, cursor: Qt.SizeHorCursor },
            { edges: Qt.TopEdge, cursor: Qt.SizeVerCursor },
            { edges: Qt.BottomEdge, cursor: Qt.SizeVerCursor },
            { edges: Qt.TopEdge | Qt.LeftEdge, cursor: Qt.SizeFDiagCursor },
            { edges: Qt.BottomEdge | Qt.RightEdge, cursor: Qt.SizeFDiagCursor },
            { edges: Qt.TopEdge | Qt.RightEdge, cursor: Qt.SizeBDiagCursor },
            { edges: Qt.BottomEdge | Qt.LeftEdge, cursor: Qt.SizeBDiagCursor }
        ]
        MouseArea {
            readonly property bool atLeft: modelData.edges & Qt.LeftEdge
            readonly property bool atRight: modelData.edges & Qt.RightEdge
            readonly property bool atTop: modelData.edges & Qt.TopEdge
            readonly property bool atBottom: modelData.edges & Qt.BottomEdge
            visible: !ZR.snapshot && window.visibility !== Window.Maximized
            x: atRight ? parent.width - window.resizeMargin : 0
            y: atBottom ? parent.height - window.resizeMargin : 0
            width: atLeft || atRight ? window.resizeMargin : parent.width
            height: atTop || atBottom ? window.resizeMargin : parent.height
            cursorShape: modelData.cursor
            onPressed: window.startSystemResize(modelData.edges)
        }
    }
    }
}

import QtQuick
import Zephra

// Close, minimise and maximise, drawn by the app in its own title-bar row.
// The middle of the buttons sits `chrome.buttonsMidY` below the window's top
// and the last one ends at `chrome.buttonsTrailing`.
Row {
    id: buttons
    property var chrome: ({ buttonsMidY: 20, buttonsTrailing: 72 })
    readonly property real diameter: 12

    spacing: 8
    x: chrome.buttonsTrailing - width
    y: chrome.buttonsMidY - diameter / 2

    Repeater {
        model: [
            { name: "close", icon: "xmark", color: "#E5484D" },
            { name: "minimise", icon: "minus", color: "#F7CF49" },
            { name: "maximise", icon: "plus", color: "#6FCF97" }
        ]
        Rectangle {
            width: buttons.diameter
            height: buttons.diameter
            radius: width / 2
            color: modelData.color
            Accessible.role: Accessible.Button
            Accessible.name: modelData.name
            Icon {
                anchors.centerIn: parent
                name: modelData.icon
                size: 9
                color: "#1C1C1C"
                visible: hover.containsMouse
            }
            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                onClicked: {
                    const window = Window.window
                    if (!window)
                        return
                    if (modelData.name === "close")
                        window.close()
                    else if (modelData.name === "minimise")
                        window.showMinimized()
                    else if (window.visibility === Window.Maximized)
                        window.showNormal()
                    else
                        window.showMaximized()
                }
            }
        }
    }
}

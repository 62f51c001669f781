import QtQuick
import Zephra

// An empty strip that moves the window through the window system; a double
// click maximises or restores it.
MouseArea {
    acceptedButtons: Qt.LeftButton
    visible: !ZR.snapshot
    onPressed: (mouse) => {
        if (Window.window)
            Window.window.startSystemMove()
    }
    onDoubleClicked: {
        const window = Window.window
        if (!window)
            return
        if (window.visibility === Window.Maximized)
            window.showNormal()
        else
            window.showMaximized()
    }
}

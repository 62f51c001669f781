import QtQuick
import Zephra

// The draft's attachments in one scrolling row.
Flickable {
    id: tray
    property var paths: []
    signal remove(string path)

    implicitHeight: line.implicitHeight
    height: implicitHeight
    contentWidth: line.implicitWidth
    contentHeight: line.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    interactive: !ZR.snapshot && contentWidth > width
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    Row {
        id: line
        spacing: 8
        Repeater {
            model: tray.paths
            Item {
                id: entry
                required property string modelData
                required property int index
                width: tile.width
                height: tile.height
                Cascade {
                    index: entry.index
                    AttachmentTile {
                        id: tile
                        path: entry.modelData
                        removable: true
                        onRemove: tray.remove(entry.modelData)
                    }
                }
            }
        }
    }
}

import QtQuick
import Zephra

// Shown while sessions are selected: how many, and archive, delete and
// clear for all of them at once.
Item {
    id: bar
    property var sidebarModel

    implicitHeight: 32
    objectName: "selectionBar"

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: ZR.accentSoft
    }
    Text {
        objectName: "selectionCount"
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        width: Math.max(0, buttons.x - x - 4)
        text: bar.sidebarModel ? bar.sidebarModel.selectionText : ""
        font: BrandFont.font(12, Font.DemiBold)
        color: ZR.link
        elide: Text.ElideRight
    }
    Row {
        id: buttons
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Repeater {
            model: [
                { name: "archiveSelection", icon: "archivebox", tip: "Arquivar as selecionadas", label: "Arquivar as selecionadas", danger: false },
                { name: "deleteSelection", icon: "trash", tip: "Apagar as selecionadas", label: "Apagar as selecionadas", danger: true },
                { name: "clearSelection", icon: "xmark", tip: "Limpar a seleção (Esc)", label: "Limpar a seleção", danger: false },
            ]
            delegate: Item {
                required property var modelData
                objectName: modelData.name
                width: 26
                height: 24
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Icon {
                    anchors.centerIn: parent
                    name: modelData.icon
                    size: 12
                    color: modelData.danger ? ZR.destructive : ZR.ink
                }
                MouseArea {
                    id: buttonArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        if (modelData.name === "archiveSelection")
                            bar.sidebarModel.archiveSelection()
                        else if (modelData.name === "deleteSelection")
                            bar.sidebarModel.deleteSelection()
                        else
                            bar.sidebarModel.ui.clearSelection()
                    }
                }
                ZRToolTip { text: modelData.tip; shown: buttonArea.containsMouse }
            }
        }
    }
}

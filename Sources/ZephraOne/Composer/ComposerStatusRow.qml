import QtQuick
import Zephra
import ZephraServices

// The slim line under the composer: a leading view (the mode chip), the
// model and effort chip with its panel, and the context ring with its
// panel. Only one of the two panels is open at a time.
Item {
    id: statusRow
    // {current, effort, select(id), setEffort(level)}; see ModelPickerChip.
    property var choice: ({})
    // What the picker offers (a ModelPickerFeed: rows, chipLabel,
    // hasEntries); null: no list.
    property var picker: null
    property bool showModelPicker: false
    // The context meter, or null when unknown (no ring then).
    property var meter: null
    property Component leading: null
    property bool showContext: false
    // Asks the composer to open or close the model panel.
    signal showModelPickerRequested(bool open)

    implicitHeight: 26
    height: implicitHeight

    onShowModelPickerChanged: if (showModelPicker) showContext = false
    onShowContextChanged: if (showContext) showModelPickerRequested(false)

    Loader {
        id: leadingView
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: statusRow.leading
    }

    Row {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 9
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Item {
            id: modelGroup
            z: statusRow.showModelPicker ? 2 : 0
            width: chip.width
            height: chip.height
            ModelPickerChip {
                id: chip
                objectName: "modelChip"
                choice: statusRow.choice
                picker: statusRow.picker
                isOpen: statusRow.showModelPicker
                maximumWidth: Math.max(60, statusRow.width - leadingView.width - 18 - 8 - (contextItem.visible ? contextItem.width + 2 : 0))
                onToggled: statusRow.showModelPickerRequested(!statusRow.showModelPicker)
            }
            Loader {
                active: statusRow.showModelPicker
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 32
                sourceComponent: ModelPickerPanel {
                    objectName: "modelPanel"
                    choice: statusRow.choice
                    rows: statusRow.picker ? statusRow.picker.rows : []
                    onClose: statusRow.showModelPickerRequested(false)
                }
            }
        }

        Item {
            id: contextItem
            visible: statusRow.meter !== null && statusRow.meter !== undefined
            z: statusRow.showContext ? 2 : 0
            width: ringChip.width
            height: ringChip.height
            StatusItem {
                id: ringChip
                tint: ZR.inkMuted
                active: statusRow.showContext
                help: statusRow.meter ? statusRow.meter.summary || "" : ""
                Accessible.role: Accessible.Button
                Accessible.name: "Contexto"
                Accessible.description: "Mostra o que ocupa a janela de contexto"
                Accessible.onPressAction: clicked()
                onClicked: statusRow.showContext = !statusRow.showContext
                ContextRing {
                    meter: statusRow.meter || ({})
                    size: 14
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                }
            }
            Loader {
                active: statusRow.showContext && contextItem.visible
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 32
                sourceComponent: ContextPanel {
                    meter: statusRow.meter || ({})
                    onClose: statusRow.showContext = false
                    EscapeClaim { active: true; onTriggered: statusRow.showContext = false }
                }
            }
        }
    }
}

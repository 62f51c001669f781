import QtQuick
import Zephra
import ZephraServices

// The model and effort chip of the status row. With models to choose from
// it toggles the picker; without (providers that list none) it only names
// the model in use.
Item {
    id: chip
    // {current, effort, select(id), setEffort(level)}
    property var choice: ({})
    // The picker's content (a ModelPickerFeed): `rows`, `chipLabel`,
    // `hasEntries`. Null or without entries: the model is only named.
    property var picker: null
    property bool isOpen: false
    property real maximumWidth: 260
    signal toggled()

    readonly property bool hasEntries: !!picker && picker.hasEntries
    readonly property string current: choice && choice.current ? choice.current : ""
    readonly property string label: picker ? picker.chipLabel : current

    // Each time the chip comes on screen the service's list is asked for
    // when the service is the provider and the account has none yet.
    Component.onCompleted: if (picker && !ZR.snapshot) picker.loadModelsIfNeeded()
    // The stored provider is read again before the panel opens.
    function toggle() {
        if (!isOpen && picker)
            picker.refresh()
        toggled()
    }

    implicitWidth: hasEntries ? button.width : plain.width
    implicitHeight: 22
    width: visible ? implicitWidth : 0
    height: 22
    visible: hasEntries || current !== ""

    StatusItem {
        id: button
        visible: chip.hasEntries
        tint: chip.isOpen ? ZR.ink : ZR.inkMuted
        active: chip.isOpen
        help: "Modelo e esforço de raciocínio (vale já na próxima chamada)"
        Accessible.role: Accessible.Button
        Accessible.name: "Modelo e esforço: " + chip.label
        Accessible.description: "Escolher o modelo e o esforço de raciocínio da próxima mensagem"
        onClicked: chip.toggle()
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            font: button.font
            color: button.tint
            elide: Text.ElideMiddle
            width: Math.min(implicitWidth, chip.maximumWidth - 14 - 4 - 8)
        }
        Icon { anchors.verticalCenter: parent.verticalCenter; name: chip.isOpen ? "chevron.up" : "chevron.down"; size: 7; color: button.tint }
    }
    StatusItem {
        id: plain
        visible: !chip.hasEntries && chip.current !== ""
        tint: ZR.inkMuted
        help: "Modelo em uso (troque nos Ajustes)"
        Accessible.role: Accessible.StaticText
        Accessible.name: "Modelo: " + chip.current
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.current
            textFormat: Text.PlainText
            font: plain.font
            color: plain.tint
            elide: Text.ElideMiddle
            width: Math.min(implicitWidth, chip.maximumWidth - 14)
        }
    }
}

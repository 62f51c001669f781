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
    // {featured: [entry], more: [{title, entries: [entry]}]}; entry: {id,
    // label, provider, isPreview, weight}. Null or empty: no list.
    property var menu: null
    property bool isOpen: false
    property real maximumWidth: 260
    signal toggled()

    readonly property var featured: menu && menu.featured ? menu.featured : []
    readonly property bool hasEntries: featured.length > 0
    readonly property string current: choice && choice.current ? choice.current : ""
    readonly property string effort: choice && choice.effort ? choice.effort : ""
    readonly property string label: chipLabel(featured, current, effort)

    // The current entry's label without a leading "Claude ", or the id, or
    // "Modelo"; then " · " and the effort's word. The current entry is
    // always among the featured ones when the list holds it.
    function chipLabel(entries, id, level) {
        const entry = entries.find(e => e.id === id)
        let name = entry ? entry.label : id !== "" ? id : "Modelo"
        if (name.startsWith("Claude "))
            name = name.substring(7)
        return level === "" ? name : name + " · " + ComposerSupport.effortLabel(level)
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
        onClicked: chip.toggled()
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

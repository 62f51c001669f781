import QtQuick
import Zephra
import ZephraServices

// The floating panel of a context menu, with one level of submenu and
// one-letter shortcuts; Escape closes the whole menu.
FocusScope {
    id: panel
    property var menu
    property bool submenuOnLeft: false
    property int openChild: -1
    signal choose(int index, int childIndex)
    signal close()

    readonly property var items: menu ? menu.items : []
    readonly property var openItem: openChild >= 0 && openChild < items.length && !items[openChild].separator
        && items[openChild].hasChildren ? items[openChild] : null

    width: 224
    height: mainPanel.height
    focus: true

    Keys.onEscapePressed: panel.close()
    Keys.onPressed: (event) => {
        if (event.text.length > 0 && ZROverlays.chooseByKey(event.text, panel.openChild))
            event.accepted = true
    }

    component PanelChrome: Rectangle {
        radius: 10
        color: ZR.glassMenu
        border.width: 1
        border.color: ZR.panelStroke
    }
    component Entries: Column {
        id: entries
        property var list: []
        property bool topLevel: true
        x: 5
        y: 5
        width: 224 - 10
        Repeater {
            model: entries.list
            Loader {
                width: entries.width
                sourceComponent: modelData.separator ? separator : rowComponent
                Component {
                    id: separator
                    Item {
                        height: entries.topLevel ? 9 : 8.5
                        Rectangle { anchors.centerIn: parent; width: parent.width - 12; height: 1; color: ZR.panelStroke }
                    }
                }
                Component {
                    id: rowComponent
                    PanelRow {
                        item: modelData
                        selected: entries.topLevel && panel.openChild === index && modelData.hasChildren
                        onActivated: {
                            if (entries.topLevel && modelData.hasChildren)
                                panel.openChild = panel.openChild === index ? -1 : index
                            else if (entries.topLevel)
                                panel.choose(index, -1)
                            else
                                panel.choose(panel.openChild, index)
                        }
                        onHovered: if (entries.topLevel) panel.openChild = modelData.hasChildren ? index : -1
                    }
                }
            }
        }
    }

    PanelChrome {
        id: mainPanel
        width: 224
        height: mainEntries.height + 10
        Entries { id: mainEntries; list: panel.items; topLevel: true }
    }
    PanelChrome {
        id: subPanel
        visible: panel.openItem !== null
        width: 224
        height: subEntries.height + 10
        x: panel.submenuOnLeft ? -218 : 218
        y: panel.openItem ? Bridge.submenuOffset(panel.menu, panel.openChild) - 5 : 0
        Entries { id: subEntries; list: panel.openItem ? panel.openItem.children : []; topLevel: false }
    }
}

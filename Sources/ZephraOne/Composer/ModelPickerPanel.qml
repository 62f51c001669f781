import QtQuick
import Zephra
import ZephraServices

// The model and effort panel: the featured models (digits 1–9 pick them),
// the effort levels, and the other models by section.
FocusScope {
    id: panel
    property var choice: ({})
    // The picker's rows (see ModelPickerRows): the featured entries (no
    // section), then each further section's title row and entries.
    property var rows: []
    property string page: "main"
    signal close()

    readonly property var featured: (rows || []).filter(r => r.kind === "entry" && r.section === "")
    readonly property var more: (rows || []).filter(r => r.section !== "")
    readonly property string current: choice && choice.current ? choice.current : ""
    readonly property string effort: choice && choice.effort ? choice.effort : ""
    readonly property color muted: ZR.panelMuted

    width: 252
    implicitHeight: pages.implicitHeight + 10
    height: implicitHeight
    Accessible.role: Accessible.Pane
    Accessible.name: "Escolher modelo e esforço"

    Component.onCompleted: if (!ZR.snapshot) forceActiveFocus()

    function choose(id) {
        if (choice && typeof choice.select === "function")
            choice.select(id)
        close()
    }
    function chooseEffort(level) {
        if (choice && typeof choice.setEffort === "function")
            choice.setEffort(level)
        page = "main"
    }
    // Escape goes back to the first page, and closes from there.
    function back() {
        if (page === "main")
            close()
        else
            page = "main"
    }

    Keys.onPressed: event => {
        if (page !== "main" || event.text.length !== 1 || event.text < "0" || event.text > "9")
            return
        const n = parseInt(event.text, 10)
        if (n < 1 || n > featured.length)
            return
        event.accepted = true
        choose(featured[n - 1].id)
    }
    EscapeClaim { active: panel.visible; onTriggered: panel.back() }

    PanelChrome { anchors.fill: parent }

    Column {
        id: pages
        x: 5
        y: 5
        width: panel.width - 10
        spacing: 2

        // Page "main".
        Repeater {
            model: panel.page === "main" ? panel.featured : []
            ModelPickerRow {
                required property var modelData
                required property int index
                entry: modelData
                selected: modelData.id === panel.current
                shortcut: index < 9 ? String(index + 1) : ""
                onActivated: panel.choose(modelData.id)
            }
        }
        PanelSeparator { visible: panel.page === "main" }
        NavRow {
            visible: panel.page === "main"
            title: "Esforço"
            value: ComposerSupport.effortLabel(panel.effort)
            icon: "gauge.with.dots.needle.67percent"
            onActivated: panel.page = "effort"
        }
        NavRow {
            visible: panel.page === "main" && panel.more.length > 0
            title: "Mais modelos"
            icon: "square.grid.2x2"
            onActivated: panel.page = "more"
        }

        // Page "effort".
        BackRow { visible: panel.page === "effort"; title: "Esforço" }
        PanelSeparator { visible: panel.page === "effort" }
        Repeater {
            model: panel.page === "effort" ? [{ level: "", title: "Automático", subtitle: "padrão do modelo" }].concat(ComposerSupport.effortLevels()) : []
            ToolbarPanelRow {
                id: effortRow
                required property var modelData
                selected: modelData.level === panel.effort
                accessibleName: modelData.title
                onActivated: panel.chooseEffort(modelData.level)
                Icon { name: "gauge.with.dots.needle.33percent"; size: 12; color: panel.muted; width: 16; anchors.verticalCenter: parent.verticalCenter }
                Text { text: effortRow.modelData.title; font: BrandFont.font(12.5, Font.Medium); color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
                Text {
                    visible: !!effortRow.modelData.subtitle
                    text: effortRow.modelData.subtitle || ""
                    font: BrandFont.font(11, Font.Normal)
                    color: panel.muted
                    anchors.verticalCenter: parent.verticalCenter
                }
                Item {
                    width: parent.width - x
                    height: 12
                    anchors.verticalCenter: parent.verticalCenter
                    Icon { visible: effortRow.selected; anchors.right: parent.right; name: "checkmark"; size: 11; color: ZR.panelText }
                }
            }
        }

        // Page "more".
        BackRow { visible: panel.page === "more"; title: "Mais modelos" }
        PanelSeparator { visible: panel.page === "more" }
        ZRScroll {
            visible: panel.page === "more"
            width: parent.width
            height: visible ? Math.min(380, sections.implicitHeight) : 0
            Column {
                id: sections
                width: parent.width
                spacing: 2
                Repeater {
                    model: panel.page === "more" ? panel.more : []
                    Column {
                        id: moreRow
                        required property var modelData
                        width: sections.width
                        Text {
                            visible: moreRow.modelData.kind === "section"
                            leftPadding: 8
                            rightPadding: 8
                            topPadding: 8
                            bottomPadding: 2
                            text: moreRow.modelData.title
                            textFormat: Text.PlainText
                            font: BrandFont.font(10.5, Font.Medium)
                            color: panel.muted
                        }
                        ModelPickerRow {
                            visible: moreRow.modelData.kind === "entry"
                            entry: moreRow.modelData
                            selected: moreRow.modelData.id === panel.current
                            onActivated: panel.choose(moreRow.modelData.id)
                        }
                    }
                }
            }
        }
    }

    component NavRow: ToolbarPanelRow {
        id: nav
        property string title
        property string value: ""
        property string icon
        accessibleName: title
        Icon { name: nav.icon; size: 12; width: 16; color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
        Text { text: nav.title; font: BrandFont.font(12.5, Font.Medium); color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
        Item {
            width: parent.width - x
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                Text { visible: nav.value !== ""; text: nav.value; font: BrandFont.font(11.5, Font.Normal); color: panel.muted }
                Icon { name: "chevron.right"; size: 8; color: panel.muted; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }
    component BackRow: ToolbarPanelRow {
        id: backRow
        property string title
        accessibleName: title
        onActivated: panel.page = "main"
        Icon { name: "chevron.left"; size: 9; width: 16; color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
        Text { text: backRow.title; font: BrandFont.font(12.5, Font.Medium); color: ZR.panelText; anchors.verticalCenter: parent.verticalCenter }
    }
}

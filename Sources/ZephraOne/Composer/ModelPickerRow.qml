import QtQuick
import Zephra

// One model of the picker: its maker's mark, name, cost and preview tags,
// the check of the current one and its digit.
ToolbarPanelRow {
    id: row
    // A picker row (see ModelPickerRows): id, title, provider, isPreview,
    // badge ("×3", or "" below weight 2).
    property var entry: ({})
    property string shortcut: ""
    readonly property string badge: entry.badge || ""

    objectName: "modelRow:" + (entry.id || "")

    accessibleName: (entry.title || "") + (badge !== "" ? ", gasta " + badge + " mensagens" : "") + (selected ? ", selecionado" : "")

    Rectangle {
        width: 17
        height: 17
        radius: 5
        color: "white"
        anchors.verticalCenter: parent.verticalCenter
        ProviderLogo {
            objectName: "providerLogo"
            anchors.centerIn: parent
            provider: row.entry.provider || ""
            size: 10
        }
    }
    Text {
        id: name
        anchors.verticalCenter: parent.verticalCenter
        text: row.entry.title || ""
        textFormat: Text.PlainText
        font: BrandFont.font(12.5, Font.Medium)
        color: ZR.panelText
        elide: Text.ElideRight
        width: Math.min(implicitWidth, row.width - 16 - 17 - 8 - tags.width - 8 - row.trailingWidth - 12)
    }
    Row {
        id: tags
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            visible: row.badge !== ""
            width: badgeText.implicitWidth + 8
            height: badgeText.implicitHeight + 2
            radius: height / 2
            color: ZR.panelHover
            border.width: 1
            border.color: ZR.panelStroke
            Text { id: badgeText; anchors.centerIn: parent; text: row.badge; font: BrandFont.font(9, Font.Medium); color: ZR.panelText }
        }
        Rectangle {
            visible: !!row.entry.isPreview
            width: previewText.implicitWidth + 10
            height: previewText.implicitHeight + 2
            radius: height / 2
            color: ZR.panelHover
            Text { id: previewText; anchors.centerIn: parent; text: "Prévia"; font: BrandFont.font(9, Font.Normal); color: row.selected ? ZR.panelText : ZR.panelMuted }
        }
    }
    trailing: [
        Icon { visible: row.selected; name: "checkmark"; size: 11; color: ZR.panelText; anchors.verticalCenter: parent ? parent.verticalCenter : undefined },
        Text {
            visible: row.shortcut !== ""
            width: 14
            horizontalAlignment: Text.AlignHCenter
            text: row.shortcut
            font: BrandFont.font(10.5, Font.Normal)
            color: ZR.panelMuted
        }
    ]
}

import QtQuick
import Zephra

// One restore point: its request, when, how many files, and whether only
// files can go back.
Rectangle {
    id: root
    // {id, title, created (seconds since 2001-01-01 UTC), fileCount, canRestoreFiles, canRestoreConversation}
    property var row: ({})
    property bool selected: false
    property real now: Date.now() / 1000 - 978307200
    signal choose()

    readonly property int fileCount: row.fileCount || 0
    readonly property bool usable: !!row.canRestoreFiles || !!row.canRestoreConversation
    readonly property string countText: fileCount === 1 ? "1 arquivo" : fileCount > 1 ? fileCount + " arquivos" : "sem mudança em arquivos"
    readonly property bool filesOnly: !!row.canRestoreFiles && !row.canRestoreConversation

    function relative(seconds) {
        const d = Math.max(0, now - seconds)
        if (d < 60) return "agora"
        if (d < 3600) return "há " + Math.floor(d / 60) + " min"
        if (d < 86400) return "há " + Math.floor(d / 3600) + " h"
        const days = Math.floor(d / 86400)
        return days === 1 ? "ontem" : "há " + days + " dias"
    }

    implicitHeight: content.implicitHeight + 20
    radius: 12
    color: selected ? ZR.accentSoft : hover.hovered ? ZR.secondaryTint : ZR.glassLight
    opacity: usable ? 1 : 0.55
    Accessible.role: Accessible.Button
    Accessible.name: (row.title || "") + ", " + fileCount + " arquivos" + (row.canRestoreConversation ? "" : ", só arquivos")
    Accessible.selected: selected

    HoverHandler { id: hover }
    Row {
        id: content
        x: 14
        y: 10
        width: parent.width - 28
        spacing: 10
        Column {
            width: parent.width - (check.visible ? 26 : 0)
            spacing: 2
            Text {
                width: parent.width
                text: root.row.title || ""
                font: BrandFont.font(14, Font.DemiBold)
                color: ZR.ink
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Row {
                spacing: 6
                Text { text: root.relative(root.row.created || root.now); font: BrandFont.font(12); color: ZR.inkMuted }
                Text { text: "·"; font: BrandFont.font(12); color: ZR.inkMuted }
                Text { text: root.countText; font: BrandFont.font(12); color: ZR.inkMuted }
                Rectangle {
                    visible: root.filesOnly
                    anchors.verticalCenter: parent.verticalCenter
                    width: badge.implicitWidth + 12
                    height: badge.implicitHeight + 2
                    radius: height / 2
                    color: ZR.secondaryTint
                    Text { id: badge; anchors.centerIn: parent; text: "só arquivos"; font: BrandFont.font(10.5, Font.DemiBold); color: ZR.inkMuted }
                }
            }
        }
        Icon { id: check; visible: root.selected; name: "checkmark.circle.fill"; size: 16; color: ZR.link; anchors.verticalCenter: parent.verticalCenter }
    }
    MouseArea { anchors.fill: parent; enabled: root.usable; onClicked: root.choose() }
}

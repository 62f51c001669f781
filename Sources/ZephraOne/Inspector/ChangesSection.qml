import QtQuick
import Zephra
import ZephraServices

// The "Mudanças" card: the working tree's changed files as git sees them,
// and, once known, the open pull requests of the branch (a click opens one
// in the browser).
Column {
    id: section
    property var model: null

    readonly property string state: model ? model.changesState : "loading"
    readonly property int listed: files.count
    readonly property int total: model ? model.changesTotal : 0

    width: parent ? parent.width : 0
    spacing: 10

    Item {
        visible: section.state === "loading"
        width: dots.width
        height: dots.height + 8
        QuietDots { id: dots; y: 4; color: ZR.link; size: 5 }
    }
    Text {
        objectName: "changesMessage"
        visible: text.length > 0
        text: ({ notARepository: "Fora de um repositório git", unavailable: "git indisponível",
                 tooMany: "Muitas mudanças para listar" })[section.state]
              || (section.state === "files" && section.total === 0 && section.listed === 0 ? "Sem mudanças" : "")
        font: BrandFont.font(12.5, Font.Normal)
        color: ZR.inkMuted
    }
    Column {
        visible: section.state === "files" && section.listed > 0
        width: parent.width
        spacing: 6
        Repeater {
            id: files
            model: section.model ? section.model.changedFiles : null
            FileLine {
                width: section.width
                path: model.path
                name: model.name
                folder: model.folder
                added: model.added
                removed: model.removed
                untracked: model.untracked
            }
        }
        Text {
            objectName: "moreFiles"
            visible: section.listed < section.total
            text: "+" + InspectorText.plural(section.total - section.listed, "arquivo", "arquivos")
            font: BrandFont.font(11.5, Font.Normal)
            color: ZR.inkMuted
        }
    }

    Column {
        objectName: "pullRequests"
        visible: section.model !== null && section.model.pullRequestsKnown
        width: parent.width
        spacing: 6
        Text {
            topPadding: 2
            text: "Pull requests"
            font: BrandFont.font(11.5, Font.DemiBold)
            color: ZR.inkMuted
        }
        Text {
            visible: pulls.count === 0
            text: "Nenhum aberto nesta branch"
            font: BrandFont.font(12.5, Font.Normal)
            color: ZR.inkMuted
        }
        Repeater {
            id: pulls
            model: section.model ? section.model.pullRequests : null
            Item {
                id: pull
                width: section.width
                height: Math.max(numberText.implicitHeight, badge.height)
                Accessible.role: Accessible.Button
                Accessible.name: InspectorText.pullRequestLabel(model.number, model.title, model.isDraft)
                Accessible.onPressAction: open()
                readonly property string url: model.url
                function open() {
                    if (!ZR.snapshot)
                        Desktop.openLink(url)
                }
                Text {
                    id: numberText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "#" + model.number
                    font: BrandFont.font(12, Font.DemiBold)
                    color: ZR.link
                }
                Text {
                    x: numberText.width + 6
                    width: Math.max(0, (badge.visible ? badge.x - 6 : parent.width) - x)
                    anchors.verticalCenter: parent.verticalCenter
                    text: model.title
                    textFormat: Text.PlainText
                    font: BrandFont.font(12, Font.Normal)
                    color: ZR.ink
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Rectangle {
                    id: badge
                    visible: model.isDraft
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: badgeText.implicitWidth + 12
                    height: badgeText.implicitHeight + 2
                    radius: height / 2
                    color: ZR.secondaryTint
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: "rascunho"
                        font: BrandFont.font(10.5, Font.DemiBold)
                        color: ZR.inkMuted
                    }
                }
                MouseArea {
                    id: pullArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: pull.open()
                }
                ZRToolTip { text: "Abrir " + pull.url; shown: pullArea.containsMouse }
            }
        }
    }
}

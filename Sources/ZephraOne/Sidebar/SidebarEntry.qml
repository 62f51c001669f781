import QtQuick
import Zephra

// One line of the sidebar's list, drawn by the view of its kind. The list
// is flat (headers, rows and footers in one keyed model) so it stays lazy
// however many sessions are shown.
Item {
    id: entry
    required property string kind
    required property string key
    required property string group
    required property string title
    required property string icon
    required property string sessionID
    required property string project
    required property real modified
    required property string branch
    required property int count
    required property bool collapsed
    required property bool highlighted
    required property bool isWorkspace
    required property bool isCurrent
    required property bool running
    required property bool pinned
    required property bool unread
    required property bool detached
    required property bool archived
    required property bool showing
    required property int index

    property var sidebarModel
    property var windowNumber: undefined
    property string hoveredGroup: ""
    signal hovered(string group, bool inside)

    // Blocks stand 6 apart, their rows 1 (the list's spacing).
    readonly property real gap: index > 0 && (kind === "projectHeader" || kind === "sectionHeader" || kind === "empty") ? 5 : 0
    implicitHeight: loader.item ? loader.item.implicitHeight + gap : 0
    height: implicitHeight

    HoverHandler { onHoveredChanged: entry.hovered(entry.group, hovered) }

    Loader {
        id: loader
        y: entry.gap
        width: parent.width
        sourceComponent: entry.kind === "session" ? sessionComponent
            : entry.kind === "projectHeader" ? projectComponent
            : entry.kind === "sectionHeader" ? sectionComponent
            : entry.kind === "empty" ? emptyComponent
            : entry.kind === "error" ? errorComponent
            : footerComponent
    }

    Component {
        id: sessionComponent
        SidebarSessionRow {
            sidebarModel: entry.sidebarModel
            key: entry.key
            sessionID: entry.sessionID
            title: entry.title
            modified: entry.modified
            isCurrent: entry.isCurrent
            running: entry.running
            pinned: entry.pinned
            unread: entry.unread
            branch: entry.branch
            detached: entry.detached
            archived: entry.archived
            windowNumber: entry.windowNumber
        }
    }
    Component {
        id: projectComponent
        ProjectGroupView {
            sidebarModel: entry.sidebarModel
            key: entry.key
            title: entry.title
            icon: entry.icon
            project: entry.project
            isWorkspace: entry.isWorkspace
            isCollapsed: entry.collapsed
            highlighted: entry.highlighted
            branch: entry.branch
            hovering: entry.hoveredGroup === entry.group
            onMenuAt: (x, y) => entry.sidebarModel.showMenu(entry.key, x, y, entry.windowNumber)
        }
    }
    Component {
        id: sectionComponent
        SectionGroupView {
            sidebarModel: entry.sidebarModel
            key: entry.key
            title: entry.title
            isCollapsed: entry.collapsed
            onMenuAt: (x, y) => entry.sidebarModel.showMenu(entry.key, x, y, entry.windowNumber)
        }
    }
    Component {
        id: footerComponent
        GroupFooter {
            kind: entry.kind
            count: entry.count
            showing: entry.showing
            onClicked: entry.kind === "showMore" ? entry.sidebarModel.showMore(entry.group)
                                                 : entry.sidebarModel.toggleArchived(entry.group)
        }
    }
    Component {
        id: emptyComponent
        Item {
            implicitHeight: emptyText.implicitHeight + 16
            Text {
                id: emptyText
                objectName: "emptyLine"
                x: 8
                y: 8
                text: "Nenhuma sessão encontrada."
                font: BrandFont.font(12, Font.Normal)
                color: ZR.inkMuted
            }
        }
    }
    Component {
        id: errorComponent
        Item {
            implicitHeight: errorText.implicitHeight + 16
            Icon {
                x: 8
                y: 8 + (errorText.lineHeight > 0 ? 1 : 1)
                name: "exclamationmark.triangle"
                size: 13
                color: ZR.destructive
            }
            Text {
                id: errorText
                objectName: "errorLine"
                x: 28
                y: 8
                width: parent.width - 36
                text: entry.title
                font: BrandFont.font(12, Font.Normal)
                color: ZR.destructive
                wrapMode: Text.Wrap
            }
        }
    }
}

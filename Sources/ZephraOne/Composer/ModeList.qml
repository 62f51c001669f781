import QtQuick
import Zephra
import ZephraServices

// The permission modes to pick from, with the pointer or by their key.
FocusScope {
    id: list
    property var session: null
    signal close()
    signal bypassRequested()

    readonly property string current: session && session.permissionMode ? session.permissionMode : "default"
    readonly property var entries: ComposerSupport.modeOptions()

    width: 330
    implicitHeight: column.implicitHeight + 8
    height: implicitHeight
    Accessible.role: Accessible.List

    Component.onCompleted: if (!ZR.snapshot) forceActiveFocus()

    // Closes the list, then asks the session for the mode; the mode that
    // allows everything is only handed to the pane's confirmation. (The
    // request goes out first: closing ends this list and its connections.)
    function pick(entry) {
        if (entry.mode === "bypassPermissions") {
            bypassRequested()
            close()
            return
        }
        const target = session
        close()
        if (target && typeof target.changeMode === "function")
            target.changeMode(entry.mode)
    }

    Keys.onPressed: event => {
        if (event.text.length === 0)
            return
        const entry = ComposerSupport.modeForKey(event.text.charAt(0))
        if (!entry)
            return
        event.accepted = true
        list.pick(entry)
    }
    EscapeClaim { active: list.visible; onTriggered: list.close() }

    SoftShadow {
        anchors.fill: parent
        color: ZR.shadowPanel
        radius: 22
        offsetY: 8
        cornerRadius: 14
    }
    Rectangle {
        anchors.fill: parent
        radius: 14
        color: ZR.surface
        border.width: 1
        border.color: ZR.border
    }
    Column {
        id: column
        width: parent.width
        spacing: 2
        Text {
            leftPadding: 12
            topPadding: 8
            bottomPadding: 4
            text: "Modo"
            font: BrandFont.font(11, Font.DemiBold)
            color: ZR.inkMuted
        }
        Repeater {
            model: list.entries
            Item {
                id: row
                required property var modelData
                readonly property bool isCurrent: modelData.mode === list.current
                width: list.width
                height: texts.implicitHeight + 12
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title + ": " + modelData.subtitle
                Accessible.selected: isCurrent
                Column {
                    id: texts
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    Text { text: row.modelData.title; font: BrandFont.font(13, Font.DemiBold); color: ZR.ink }
                    Text { text: row.modelData.subtitle; font: BrandFont.font(11.5, Font.Normal); color: ZR.inkMuted }
                }
                Icon {
                    visible: row.isCurrent
                    anchors.right: key.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: "checkmark"
                    size: 12
                    color: ZR.link
                }
                Text {
                    id: key
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    horizontalAlignment: Text.AlignHCenter
                    text: row.modelData.key
                    font: BrandFont.font(12, Font.Normal)
                    color: ZR.inkMuted
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: list.pick(row.modelData)
                }
            }
        }
    }
}

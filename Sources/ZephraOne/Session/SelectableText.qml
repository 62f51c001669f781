import QtQuick
import Zephra
import ZephraServices

// Read-only text that can be selected and copied and whose links open through
// the transcript's link rule. It is drawn by a plain Text, a fraction of an
// editor's cost when a long transcript scrolls whole screens of rows into
// view; the editor is made only while the pointer is over the text or while
// it holds the focus or a selection, laid exactly over the text, which hides
// its own glyphs meanwhile.
Text {
    id: root
    // The colour of the text (`color` hides the text while the editor shows it).
    property color ink: ZR.ink
    // The editor while there is one.
    property TextEdit editor: null
    readonly property bool editorWanted: hover.hovered
        || (editor !== null && (editor.activeFocus || editor.selectedText !== ""))

    color: editor ? "transparent" : ink
    linkColor: editor ? "transparent" : ink
    wrapMode: Text.Wrap
    onEditorWantedChanged: {
        if (editorWanted && !editor) {
            editor = Qt.createComponent("SelectionEditor.qml").createObject(root, { source: root })
        } else if (!editorWanted && editor) {
            editor.destroy()
            editor = null
        }
    }

    HoverHandler {
        id: hover
        cursorShape: root.editor && root.editor.hoveredLink ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}

import QtQuick
import ZephraServices

// The editor a SelectableText lays over itself while it can be selected: the
// same text, format, font, wrapping and padding, so every glyph stays where
// the text drew it.
TextEdit {
    required property Text source
    width: source.width
    height: source.height
    text: source.text
    textFormat: source.textFormat === Text.RichText ? TextEdit.RichText : TextEdit.PlainText
    font: source.font
    color: source.ink
    wrapMode: source.wrapMode
    horizontalAlignment: source.horizontalAlignment
    topPadding: source.topPadding
    bottomPadding: source.bottomPadding
    leftPadding: source.leftPadding
    rightPadding: source.rightPadding
    readOnly: true
    selectByMouse: true
    onLinkActivated: link => Transcript.activateLink(link)
}

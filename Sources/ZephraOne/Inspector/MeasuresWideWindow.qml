import QtQuick

// Whether a window's content is wide enough for the session's side panels:
// fill the window's content with it and read `wide` (1100 points or more).
// Narrow until the first layout has been measured.
Item {
    id: measure
    readonly property real wideWidth: 1100
    property bool measured: false
    readonly property bool wide: measured && width >= wideWidth

    onWidthChanged: if (width > 0) measured = true
}

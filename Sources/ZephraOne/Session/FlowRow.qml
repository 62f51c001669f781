import QtQuick

// Children side by side, left to right, starting a new row when the next
// would pass the width; a child wider than the row keeps a row of its own.
Flow {
    spacing: 8
    flow: Flow.LeftToRight
}

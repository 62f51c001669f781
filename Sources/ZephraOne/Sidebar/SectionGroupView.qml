import QtQuick
import Zephra

// The header of a user section: never highlighted, no branch, no trailing
// button; its menu renames, selects, folds or deletes the section.
GroupHeader {
    id: block
    property var sidebarModel
    property string key
    signal menuAt(real x, real y)

    objectName: "sectionHeader"
    icon: "rectangle.stack"
    onToggle: sidebarModel.toggleBlock(key)
    onMenuRequested: (x, y) => block.menuAt(x, y)
}

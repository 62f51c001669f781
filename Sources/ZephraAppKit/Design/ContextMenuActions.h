#pragma once

#include "ZephraAppKit/Design/ZROverlays.h"

#include <functional>
#include <string>
#include <vector>

namespace zephra {

// The entries of a context menu as assistive technology is offered them: one
// flat list of what can run. Separators and disabled items offer nothing (a
// disabled parent hides its children); a child is named after its parents,
// "Parent › Child", one " › " per level.
struct ContextMenuAction {
    std::string title;
    std::vector<int> path; // positions from the top level down to the entry
    std::function<void()> action;
};

std::vector<ContextMenuAction> contextMenuActions(const ZROverlays::MenuEntries& entries);

} // namespace zephra

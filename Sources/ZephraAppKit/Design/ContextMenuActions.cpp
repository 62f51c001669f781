/*
 * Flattens a nested menu into its runnable entries by a depth-first walk, recording each entry's
 * position path and joining parent titles into the child's name.
 */
#include "ZephraAppKit/Design/ContextMenuActions.h"

namespace zephra {

namespace {

// path is shared across the recursion: pushed before each entry and popped after, so it always
// holds the current entry's positions. prefix carries the titles joined so far.
void collect(const ZROverlays::MenuEntries& entries, const std::string& prefix, std::vector<int>& path,
    std::vector<ContextMenuAction>& into)
{
    // Positions count skipped entries too, so a path indexes the original lists.
    for (int position = 0; position < int(entries.size()); ++position) {
        const auto& entry = entries[position];
        // Null entries and disabled ones are skipped together with everything beneath them.
        if (!entry || !entry->enabled)
            continue;
        path.push_back(position);
        std::string title = prefix + entry->title;
        // An entry with children is not offered itself; only its leaves are.
        if (entry->children)
            collect(*entry->children, title + " \u203A ", path, into);
        else
            into.push_back({title, path, entry->action});
        path.pop_back();
    }
}

} // namespace

std::vector<ContextMenuAction> contextMenuActions(const ZROverlays::MenuEntries& entries)
{
    std::vector<ContextMenuAction> actions;
    std::vector<int> path;
    collect(entries, "", path, actions);
    return actions;
}

} // namespace zephra

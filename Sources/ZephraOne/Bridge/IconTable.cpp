/*
 * Maps the symbol names views use to icon file base names through one fixed hash table.
 */
#include "ZephraOne/Bridge/IconTable.h"

#include <QHash>

namespace zephra::IconTable {

QString fileFor(const QString& symbol)
{
    // Symbol names as the views know them → Lucide icon names. Add a row
    // here when a view needs a new symbol; views never name files.
    static const QHash<QString, QString> table {
        { "checkmark", "check" },
        { "checkmark.circle.fill", "circle-check" },
        { "trash", "trash-2" },
        { "archivebox", "archive" },
        { "questionmark.circle.fill", "circle-help" },
        { "exclamationmark.triangle.fill", "triangle-alert" },
        { "chevron.right", "chevron-right" },
        { "chevron.down", "chevron-down" },
        { "chevron.left", "chevron-left" },
        { "cpu", "cpu" },
        { "doc.on.doc", "copy" },
        { "pencil", "pencil" },
        { "folder", "folder" },
        { "folder.badge.plus", "folder-plus" },
        { "gearshape", "settings" },
        { "plus", "plus" },
        { "xmark", "x" },
        { "minus", "minus" },
        { "square", "square" },
        { "magnifyingglass", "search" },
        { "sidebar.left", "panel-left" },
        { "terminal", "terminal" },
        { "arrow.up", "arrow-up" },
        { "stop.fill", "square" },
        { "bubble.left", "message-circle" },
        { "person.crop.circle", "circle-user" },
        { "arrow.uturn.backward", "undo-2" },
        { "square.and.arrow.up", "share" },
        { "ellipsis", "ellipsis" },
        { "sparkles", "sparkles" },
        { "bolt", "zap" },
        { "clock", "clock" },
        { "globe", "globe" },
        { "lock", "lock" },
        { "link", "link" },
        { "paperclip", "paperclip" },
        { "mic", "mic" },
        { "photo", "image" },
        { "play.fill", "play" },
        { "pause.fill", "pause" },
        { "arrow.clockwise", "refresh-cw" },
        { "info.circle", "info" },
        { "arrow.up.left.and.arrow.down.right", "maximize-2" },
        { "arrow.down.right.and.arrow.up.left", "minimize-2" },
        { "laptopcomputer", "laptop" },
        { "arrow.triangle.branch", "git-branch" },
        { "arrow.up.right", "arrow-up-right" },
    };
    // QHash::value returns an empty QString for a key that is not in the table.
    return table.value(symbol);
}

} // namespace zephra::IconTable

/*
 * Turns a transcript item into one line of text, for comparing rows in tests: a kind word, then
 * the fields a row shows. Generated ids and times are left out; tool ids and media ids stay.
 */
#include "ViewModelTestSupport.h"

namespace zephra::testing {

std::string shown(const TranscriptItem& item)
{
    // The final else catches whatever alternative is left after the five named ones, which here is
    // the media card, so it prints only its id.
    return std::visit(
        [](const auto& row) -> std::string {
            using Row = std::decay_t<decltype(row)>;
            if constexpr (std::is_same_v<Row, TranscriptItem::User>)
                return "user " + row.text;
            else if constexpr (std::is_same_v<Row, TranscriptItem::Assistant>)
                return "assistant " + row.text;
            else if constexpr (std::is_same_v<Row, ThinkingItem>)
                return "thinking " + row.text;
            else if constexpr (std::is_same_v<Row, ToolCallItem>)
                return "tool " + row.id + " " + row.name + " " + row.summary + " "
                    + (row.status == ToolCallItem::Status::succeeded ? "succeeded"
                            : row.status == ToolCallItem::Status::failed ? "failed"
                                                                         : "running")
                    + " " + row.output.value_or("-") + (row.change ? " change " + row.change->path() : "");
            else if constexpr (std::is_same_v<Row, TranscriptItem::Notice>)
                return "notice " + row.text;
            else
                return "media " + row.id;
        },
        item.value);
}

// Keeps the input order, one line per item, so two lists compare equal only when their rows match
// position by position.
std::vector<std::string> shown(const std::vector<TranscriptItem>& items)
{
    std::vector<std::string> lines;
    for (const auto& item : items)
        lines.push_back(shown(item));
    return lines;
}

} // namespace zephra::testing

/*
 * Builds approval requests with the rule they offer, and shortens a request's detail for the
 * approval view and for a one-line screen-reader announcement.
 */
#include "ZephraAppKit/Session/ApprovalRequest.h"

#include "ZephraCodeKit/Permissions/PermissionSuggestion.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

// Shorter than detailLimit, because the announcement must fit on one line.
constexpr std::size_t announcedDetailLimit = 160;

} // namespace

ApprovalRequest ApprovalRequest::make(UUID id, std::string tool, std::optional<std::string> detail, std::string reason,
    bool unsandboxed)
{
    // The rule is fixed here from the call as given, so later changes to `detail` leave it
    // unchanged.
    auto rule = PermissionSuggestion::rule(ToolCall { tool, detail, unsandboxed });
    return ApprovalRequest { id, std::move(tool), std::move(detail), std::move(reason), unsandboxed, std::move(rule) };
}

std::optional<std::string> ApprovalRequest::displayDetail() const
{
    if (!detail)
        return std::nullopt;
    // Counting graphemes means a cut never splits a character. For example, 4250 graphemes become
    // the first 4000 plus "… (+250 caracteres)".
    auto count = text::graphemeCount(*detail);
    if (count <= detailLimit)
        return detail;
    return std::string(text::graphemePrefix(*detail, detailLimit)) + "\n… (+" + std::to_string(count - detailLimit)
        + " caracteres)";
}

std::string ApprovalRequest::announcement() const
{
    std::string line = "Permissão necessária: " + tool;
    if (unsandboxed)
        line += " fora do sandbox";
    if (detail) {
        line += ". ";
        // Longer details keep their first 160 graphemes, followed by an ellipsis.
        if (text::graphemeCount(*detail) <= announcedDetailLimit)
            line += *detail;
        else
            line += std::string(text::graphemePrefix(*detail, announcedDetailLimit)) + "…";
    }
    return line;
}

} // namespace zephra

#pragma once

#include "ZephraCodeKit/Tooling/UserQuestion.h"
#include "ZephraModelKit/Support/UUID.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

struct ToolCall;

// One tool call waiting for the user's permission.
struct ApprovalRequest {
    static constexpr std::size_t detailLimit = 4000; // characters shown of `detail`

    UUID id;
    std::string tool; // "MCP server" for the start of an MCP server
    std::optional<std::string> detail; // the call's main argument as text
    std::string reason;
    bool unsandboxed = false;
    // The rule offered for allowing such calls for the session or always.
    std::optional<std::string> sessionRule;

    // `sessionRule` derived from the call the other fields describe.
    static ApprovalRequest make(UUID id, std::string tool, std::optional<std::string> detail, std::string reason,
        bool unsandboxed);

    // `detail` cut to `detailLimit` characters, with a count of the rest.
    std::optional<std::string> displayDetail() const;
    // One line for screen readers.
    std::string announcement() const;

    bool operator==(const ApprovalRequest&) const = default;
};

// The questions of one ask, waiting for the user.
struct QuestionRequest {
    UUID id;
    std::vector<UserQuestion> questions;
    bool operator==(const QuestionRequest&) const = default;
};

// How far an allowed approval reaches.
enum class ApprovalScope { once, session, always };

} // namespace zephra

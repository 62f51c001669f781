#pragma once

#include "ZephraCodeKit/Permissions/ToolCall.h"
#include "ZephraModelKit/JSONValue.h"

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace zephra {

// What an approval shows of the change it allows: the engine asks with the
// call's tool and first path or command only, so the inputs of the calls the
// model made are kept here, in order, until their approval takes them.
class ApprovalPreview {
public:
    explicit ApprovalPreview(std::filesystem::path project);

    // A call the model made (from its tool-use event).
    void noteCall(const std::string& tool, const JSONValue& input);
    // Forgets the calls of a turn that has ended.
    void clear();

    // The lines to show before asking about `call` (Edit and Write: the change
    // as a line diff; nothing for other tools), each ending in a line feed,
    // with control and bidirectional characters shown.
    std::string take(const ToolCall& call);

    // The diff of an edit or write, at most `maximumLines` lines.
    static std::string diffText(std::string_view oldText, std::string_view newText);
    static constexpr std::size_t maximumLines = 40;

private:
    struct Call {
        std::string tool;
        std::optional<std::string> primary;
        JSONValue input;
    };
    std::string preview(const Call& call) const;

    std::filesystem::path m_project;
    std::mutex m_mutex;
    std::deque<Call> m_calls;
};

} // namespace zephra

#pragma once

#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraModelKit/JSONValue.h"

#include <stop_token>
#include <string>

namespace zephra {

struct ToolContext;

// Every action the model can take. Implementations are immutable values that
// keep their own configuration, so one instance may run several calls at once.
class AgentTool {
public:
    virtual ~AgentTool() = default;

    // Unique among the tools of a session; permission rules and hooks match on it.
    virtual std::string name() const = 0;
    // English, for the model.
    virtual std::string description() const = 0;
    // A JSON Schema object of the input.
    virtual JSONValue inputSchema() const = 0;
    // True for tools that only look; the loop may run such calls side by side.
    virtual bool isReadOnly() const = 0;

    // Ordinary problems are returned as `ToolOutput::error` with an English
    // message. A thrown exception becomes "<name> failed: <what()>" for the
    // model. A tool that sees `token` fire may stop early and throw
    // `CancellationError`.
    virtual ToolOutput run(const JSONValue& input, const ToolContext& context, std::stop_token token) const = 0;
};

} // namespace zephra

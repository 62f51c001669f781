#include "ZephraCodeKit/Permissions/PermissionSuggestion.h"

#include "ZephraCodeKit/Permissions/PathToolKind.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"
#include "ZephraModelKit/Support/URL.h"

namespace zephra {

std::optional<std::string> PermissionSuggestion::rule(const ToolCall& call)
{
    if (call.unsandboxed)
        return std::nullopt;
    if (call.tool == "Bash" || call.tool == "RunInTerminal") {
        auto analysis = ShellCommand::analyze(call.primary.value_or(""));
        if (!analysis.isAnalyzable || analysis.subcommands.size() != 1)
            return std::nullopt;
        const auto& subcommand = analysis.subcommands.front();
        // A rule for a command whose operands arrive at run time would allow
        // whatever they turn out to be.
        if (subcommand.find('*') != std::string::npos || analysis.operandsFromInput.front())
            return std::nullopt;
        return "Bash(" + subcommand + ")";
    }
    if (call.tool == "WebFetch") {
        auto url = URL::parse(call.primary.value_or(""));
        if (!url)
            return std::nullopt;
        auto host = url->host();
        if (!host || host->empty())
            return std::nullopt;
        return "WebFetch(domain:" + *host + ")";
    }
    if (!pathToolKindOf(call.tool))
        return call.tool;
    if (call.primary && call.primary->starts_with('/'))
        return call.tool + "(//" + call.primary->substr(1) + ")";
    return std::nullopt;
}

} // namespace zephra

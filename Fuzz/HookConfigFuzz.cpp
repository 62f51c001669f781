// Hook configuration and hook output. Any JSON is a configuration or a list of
// diagnostics, never a failure; every kept hook has a limit of at least one
// second; a matcher that is a plain name matches that name and nothing longer
// (a final line feed included). Any output of a hook command, for every
// event, is read without a failure.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Hooks/CommandHookRunner.h"
#include "ZephraCodeKit/Hooks/HookConfig.h"

using namespace zephra;

namespace {

bool plainName(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [configuration, output] = fuzz::split(fuzz::bytes(data, size));
    try {
        auto parsed = HookConfig::parse(JSONValue::parse(configuration));
        for (const auto& [event, groups] : parsed.config.events) {
            for (const auto& group : groups) {
                for (const auto& hook : group.hooks)
                    fuzz::require(hook.timeoutSeconds >= 1, "a hook kept a limit under one second");
                if (group.matcher && plainName(*group.matcher)) {
                    fuzz::require(HookMatcher::matches(group.matcher, *group.matcher), "a plain name misses itself");
                    for (const char* tail : { "\n", "\r\n", "x", "\xE2\x80\xA8" })
                        fuzz::require(!HookMatcher::matches(group.matcher, *group.matcher + tail),
                            "a plain name matches a longer name");
                }
            }
        }
    } catch (const JSONError&) {
    }
    for (HookEvent event : allHookEvents) {
        HookOutcome outcome;
        CommandHookRunner::interpret(output, event, outcome);
    }
    return 0;
}

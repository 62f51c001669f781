#pragma once

#include "ZephraCodeKit/Hooks/HookEvent.h"
#include "ZephraModelKit/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One command to run: the shell text as configured and its time limit in
// whole seconds (at least 1; 60 when the settings give none).
struct HookCommand {
    std::string command;
    std::int64_t timeoutSeconds = 60;
    bool operator==(const HookCommand&) const = default;
};

// One entry of an event's list: the tool-name pattern (absent: every tool)
// and its commands, in file order.
struct HookMatcherGroup {
    std::optional<std::string> matcher;
    std::vector<HookCommand> hooks;
    bool operator==(const HookMatcherGroup&) const = default;
};

// The settings value "hooks" as parsed: for each event that runs, its groups
// in file order. Only events with at least one accepted group have an entry.
class HookConfig {
public:
    struct Parsed;

    // Never fails: every fault is a diagnostic and drops the smallest unit
    // it spoils (the hook, the entry or the event); a bad timeout keeps the
    // hook with 60 seconds.
    static Parsed parse(const JSONValue& value);

    const std::vector<HookMatcherGroup>& groups(HookEvent event) const;

    std::map<HookEvent, std::vector<HookMatcherGroup>> events;
    bool operator==(const HookConfig&) const = default;
};

struct HookConfig::Parsed {
    HookConfig config;
    std::vector<std::string> diagnostics;
};

namespace HookMatcher {

// An absent or empty matcher and "*" match every tool; otherwise the matcher
// is a regular expression that must match the whole name, case-sensitively.
// A matcher that does not compile matches only the name equal to it.
bool matches(const std::optional<std::string>& matcher, std::string_view toolName);

} // namespace HookMatcher

} // namespace zephra

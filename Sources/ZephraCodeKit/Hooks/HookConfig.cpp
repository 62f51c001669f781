#include "ZephraCodeKit/Hooks/HookConfig.h"

#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

constexpr std::int64_t defaultTimeoutSeconds = 60;

std::optional<HookCommand> parseHook(const JSONValue& hook, const std::string& key, std::vector<std::string>& diagnostics)
{
    auto type = hook["type"];
    auto command = hook["command"];
    const std::string* typeText = type ? type->asString() : nullptr;
    if (!typeText || *typeText != "command" || !command || !command->asString()) {
        diagnostics.push_back("hooks." + key + ": unsupported or incomplete hook " + (typeText ? *typeText : std::string("?")));
        return std::nullopt;
    }
    HookCommand parsed { *command->asString(), defaultTimeoutSeconds };
    if (auto timeout = hook["timeout"]) {
        if (auto seconds = timeout->intValue()) {
            if (*seconds >= 1)
                parsed.timeoutSeconds = *seconds;
            else
                diagnostics.push_back("hooks." + key + ": timeout must be at least 1 second (got " + std::to_string(*seconds)
                    + "); using 60");
        }
    }
    return parsed;
}

void parseEvent(HookEvent event, const std::string& key, const JSONValue& value, HookConfig& config,
    std::vector<std::string>& diagnostics)
{
    const JSONValue::Array* entries = value.asArray();
    if (!entries) {
        diagnostics.push_back("hooks." + key + " must be an array");
        return;
    }
    for (const JSONValue& entry : *entries) {
        auto hooks = entry["hooks"];
        const JSONValue::Array* hookList = hooks ? hooks->asArray() : nullptr;
        if (!hookList) {
            diagnostics.push_back("hooks." + key + ": each entry needs a 'hooks' array");
            continue;
        }
        HookMatcherGroup group;
        for (const JSONValue& hook : *hookList) {
            if (auto command = parseHook(hook, key, diagnostics))
                group.hooks.push_back(std::move(*command));
        }
        if (auto matcher = entry["matcher"]; matcher && matcher->asString())
            group.matcher = *matcher->asString();
        config.events[event].push_back(std::move(group));
    }
}

}

HookConfig::Parsed HookConfig::parse(const JSONValue& value)
{
    Parsed parsed;
    const JSONObject* object = value.asObject();
    if (!object) {
        parsed.diagnostics.push_back("hooks must be an object");
        return parsed;
    }
    // Keys in code-point order of their canonical form, so the diagnostics
    // come in a stable order whatever the file's order.
    std::vector<std::pair<std::string, const JSONObject::Member*>> members;
    for (const JSONObject::Member& member : *object)
        members.emplace_back(text::nfc(member.first), &member);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [sortKey, member] : members) {
        const std::string& key = member->first;
        auto event = hookEventFromText(key);
        if (!event) {
            parsed.diagnostics.push_back("unknown hook event: " + key);
            continue;
        }
        if (!isFired(*event)) {
            parsed.diagnostics.push_back("hook event " + key + " is not supported yet; its hooks will not run");
            continue;
        }
        parseEvent(*event, key, member->second, parsed.config, parsed.diagnostics);
    }
    return parsed;
}

const std::vector<HookMatcherGroup>& HookConfig::groups(HookEvent event) const
{
    static const std::vector<HookMatcherGroup> none;
    auto found = events.find(event);
    return found == events.end() ? none : found->second;
}

bool HookMatcher::matches(const std::optional<std::string>& matcher, std::string_view toolName)
{
    if (!matcher || matcher->empty() || *matcher == "*")
        return true;
    try {
        // Compiled on every test: matchers are few and tested once per call.
        return Regex("(?:" + *matcher + ")").matchesWhole(toolName);
    } catch (const RegexError&) {
        return *matcher == toolName;
    }
}

} // namespace zephra

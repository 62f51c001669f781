#include "ZephraCodeKit/Permissions/PermissionStore.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <system_error>

namespace zephra {

namespace {

// Rules grant what any program may do in the user's name; nobody else should
// read or change them.
constexpr mode_t ownerOnly = 0600;

} // namespace

PermissionStore::PermissionStore(std::filesystem::path directory)
    : m_directory(std::move(directory))
{
}

JSONObject PermissionStore::load() const
{
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfPresent(fileURL());
    } catch (const std::system_error& error) {
        // Unreadable is not absent: saving over it would lose its rules.
        throw PermissionStoreError(PermissionStoreError::Kind::unreadable, std::string(error.what()) + "; it was left untouched");
    }
    if (!bytes)
        return {};
    try {
        auto value = JSONValue::parse(*bytes);
        if (auto object = value.asObject())
            return *object;
    } catch (const JSONError&) {
    }
    throw PermissionStoreError(PermissionStoreError::Kind::unreadable,
        fileURL().string() + " is not a valid JSON object; it was left untouched");
}

std::vector<std::string> PermissionStore::allowRules(const JSONObject& object) const
{
    const auto* allow = object.find("allow");
    if (!allow)
        return {};
    auto fail = [&]() -> std::vector<std::string> {
        throw PermissionStoreError(PermissionStoreError::Kind::unreadable, fileURL().string() + ": 'allow' must be a list of rule strings");
    };
    const auto* array = allow->asArray();
    if (!array)
        return fail();
    std::vector<std::string> rules;
    for (const auto& element : *array) {
        const auto* text = element.asString();
        if (!text)
            return fail();
        rules.push_back(*text);
    }
    return rules;
}

std::vector<std::string> PermissionStore::allowRules() const
{
    return allowRules(load());
}

std::vector<PermissionRuleEntry> PermissionStore::entries() const
{
    std::vector<PermissionRuleEntry> result;
    for (const auto& text : allowRules()) {
        if (auto rule = PermissionRule::parse(text))
            result.push_back({ PermissionBehavior::allow, std::move(*rule) });
    }
    return result;
}

PermissionStore::AddResult PermissionStore::add(std::string_view rule) const
{
    std::string trimmed(text::trimmingWhitespaceAndNewlines(rule));
    if (!PermissionRule::parse(trimmed))
        throw PermissionStoreError(PermissionStoreError::Kind::invalidRule, "invalid permission rule: " + std::string(rule));
    auto object = load();
    auto rules = allowRules(object);
    if (std::find(rules.begin(), rules.end(), trimmed) != rules.end())
        return AddResult::alreadyPresent;
    rules.push_back(std::move(trimmed));
    JSONValue::Array array(rules.begin(), rules.end());
    object.set("allow", JSONValue(std::move(array)));
    save(object);
    return AddResult::added;
}

void PermissionStore::remove(std::string_view rule) const
{
    auto object = load();
    auto rules = allowRules(object);
    if (std::find(rules.begin(), rules.end(), rule) == rules.end())
        return;
    std::erase(rules, std::string(rule));
    JSONValue::Array array(rules.begin(), rules.end());
    object.set("allow", JSONValue(std::move(array)));
    save(object);
}

void PermissionStore::save(const JSONObject& object) const
{
    std::filesystem::create_directories(m_directory);
    std::error_code missing;
    if (std::filesystem::exists(fileURL(), missing)) {
        std::error_code ignored;
        std::filesystem::remove(backupURL(), ignored);
        // The backup holds the same rules, so it gets the same protection.
        writeFileAtomically(backupURL(), readFile(fileURL()), ownerOnly);
    }
    JSONWriteOptions options;
    options.pretty = true;
    options.sortedKeys = true;
    options.escapeSlashes = false;
    writeFileAtomically(fileURL(), JSONValue(object).serialized(options), ownerOnly);
}

} // namespace zephra

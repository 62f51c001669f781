#pragma once

#include "ZephraCodeKit/Permissions/PermissionRuleEntry.h"
#include "ZephraModelKit/JSONValue.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// A rule that cannot be stored, or a file that cannot be read.
class PermissionStoreError : public std::runtime_error {
public:
    enum class Kind { invalidRule, unreadable };
    PermissionStoreError(Kind kind, std::string description)
        : std::runtime_error(description)
        , m_kind(kind)
    {
    }
    Kind kind() const { return m_kind; }
    std::string userMessage() const { return what(); }

private:
    Kind m_kind;
};

// The user's always-allow rules: the "allow" list of "permissions.json" in
// ~/.zephra, shared by every project. Nothing is kept in memory; every
// operation reads the file again, and a change replaces it whole.
class PermissionStore {
public:
    enum class AddResult { added, alreadyPresent };

    explicit PermissionStore(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return m_directory; }
    std::filesystem::path fileURL() const { return m_directory / "permissions.json"; }
    std::filesystem::path backupURL() const { return m_directory / "permissions.json.bak"; }

    // The stored rules that parse, as allow entries, in file order.
    std::vector<PermissionRuleEntry> entries() const;
    // The raw strings of "allow", in file order.
    std::vector<std::string> allowRules() const;
    AddResult add(std::string_view rule) const;
    void remove(std::string_view rule) const;

private:
    JSONObject load() const;
    std::vector<std::string> allowRules(const JSONObject& object) const;
    void save(const JSONObject& object) const;

    std::filesystem::path m_directory;
};

} // namespace zephra

#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// Edits the user's own ~/.zephra/settings.json in place: one top-level key,
// one boolean read, one "mcpServers" entry at a time. Every change reads the
// file anew, rewrites it whole (pretty, keys sorted, "/" unescaped; atomic,
// mode 0600, as it may hold secrets) and first keeps the previous bytes in
// settings.json.bak (also 0600). A file that is not a JSON object is never
// overwritten. No lock: two changes at the same moment may lose one.
namespace UserSettingsFile {

class Failure : public std::exception {
public:
    enum class Kind { unreadable, invalidServerName, serverExists };

    static Failure unreadable(std::string path);
    static Failure invalidServerName(std::string name);
    static Failure serverExists(std::string name);

    Kind kind() const { return m_kind; }
    // The settings file's path, or the server name.
    const std::string& payload() const { return m_payload; }
    // In Portuguese, for the user.
    std::string description() const;
    const char* what() const noexcept override { return m_description.c_str(); }
    bool operator==(const Failure& other) const { return m_kind == other.m_kind && m_payload == other.m_payload; }

private:
    Failure(Kind kind, std::string payload);
    Kind m_kind;
    std::string m_payload;
    std::string m_description;
};

std::filesystem::path settingsFile(const std::filesystem::path& home);
std::filesystem::path backupFile(const std::filesystem::path& home);

// Sets the key, or removes it when `value` is absent (the file is rewritten
// either way). Throws Failure::unreadable, or std::system_error for a file
// that exists but cannot be read and for failed writes.
void set(std::string_view key, const std::optional<JSONValue>& value, const std::filesystem::path& home);

// The key's boolean; absent for every problem. Never throws.
std::optional<bool> boolValue(std::string_view key, const std::filesystem::path& home);
bool boolValue(std::string_view key, bool fallback, const std::filesystem::path& home);

// "^[a-z0-9][a-z0-9-]{0,39}$"
bool isValidServerName(std::string_view name);

// Throws invalidServerName, serverExists (nothing written), unreadable, or
// the file system's error.
void addMCPServer(std::string_view name, const JSONValue& config, const std::filesystem::path& home);
// Writes nothing when there is no such entry.
void removeMCPServer(std::string_view name, const std::filesystem::path& home);

} // namespace UserSettingsFile

} // namespace zephra

#include "ZephraCodeKit/Settings/UserSettingsFile.h"

#include "ZephraModelKit/Support/AtomicFile.h"

#include <system_error>

namespace zephra::UserSettingsFile {

namespace {

constexpr mode_t privateFileMode = 0600;

// The file's bytes, or absent when there is no file. Any other read error is
// thrown: a change must never replace content it could not see.
std::optional<std::string> currentBytes(const std::filesystem::path& path)
{
    try {
        return readFile(path);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
}

JSONObject decodedObject(const std::optional<std::string>& bytes, const std::filesystem::path& path)
{
    if (!bytes)
        return {};
    try {
        JSONValue value = JSONValue::parse(*bytes);
        if (const auto* object = value.asObject())
            return *object;
    } catch (const JSONError&) {
    }
    throw Failure::unreadable(path.string());
}

JSONObject currentServers(const std::filesystem::path& home)
{
    auto path = settingsFile(home);
    JSONObject settings = decodedObject(currentBytes(path), path);
    if (const JSONValue* servers = settings.find("mcpServers"); servers && servers->asObject())
        return *servers->asObject();
    return {};
}

} // namespace

Failure::Failure(Kind kind, std::string payload)
    : m_kind(kind)
    , m_payload(std::move(payload))
{
    m_description = description();
}

Failure Failure::unreadable(std::string path) { return Failure(Kind::unreadable, std::move(path)); }
Failure Failure::invalidServerName(std::string name) { return Failure(Kind::invalidServerName, std::move(name)); }
Failure Failure::serverExists(std::string name) { return Failure(Kind::serverExists, std::move(name)); }

std::string Failure::description() const
{
    switch (m_kind) {
    case Kind::unreadable:
        return m_payload + " não é um JSON de objeto válido; corrija o arquivo à mão antes de mudar esse ajuste.";
    case Kind::invalidServerName:
        return "“" + m_payload
            + "” não serve como nome de servidor: use letras minúsculas, números e hífens (até 40).";
    case Kind::serverExists:
        return "Já existe um servidor chamado “" + m_payload + "” nos seus ajustes.";
    }
    return {};
}

std::filesystem::path settingsFile(const std::filesystem::path& home) { return home / ".zephra" / "settings.json"; }
std::filesystem::path backupFile(const std::filesystem::path& home) { return home / ".zephra" / "settings.json.bak"; }

void set(std::string_view key, const std::optional<JSONValue>& value, const std::filesystem::path& home)
{
    auto path = settingsFile(home);
    auto previous = currentBytes(path);
    JSONObject settings = decodedObject(previous, path);
    if (value)
        settings.set(std::string(key), *value);
    else
        settings.remove(key);
    std::filesystem::create_directories(path.parent_path());
    if (previous)
        writeFileAtomically(backupFile(home), *previous, privateFileMode);
    JSONWriteOptions options;
    options.pretty = true;
    options.sortedKeys = true;
    options.escapeSlashes = false;
    writeFileAtomically(path, JSONValue(std::move(settings)).serialized(options), privateFileMode);
}

std::optional<bool> boolValue(std::string_view key, const std::filesystem::path& home)
{
    try {
        JSONValue value = JSONValue::parse(readFile(settingsFile(home)));
        if (const JSONValue* member = value.find(key))
            return member->boolValue();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool boolValue(std::string_view key, bool fallback, const std::filesystem::path& home)
{
    return boolValue(key, home).value_or(fallback);
}

bool isValidServerName(std::string_view name)
{
    if (name.empty() || name.size() > 40)
        return false;
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(name[0]))
        return false;
    for (char c : name) {
        if (!lowerOrDigit(c) && c != '-')
            return false;
    }
    return true;
}

void addMCPServer(std::string_view name, const JSONValue& config, const std::filesystem::path& home)
{
    if (!isValidServerName(name))
        throw Failure::invalidServerName(std::string(name));
    JSONObject servers = currentServers(home);
    if (servers.contains(name))
        throw Failure::serverExists(std::string(name));
    servers.set(std::string(name), config);
    set("mcpServers", JSONValue(std::move(servers)), home);
}

void removeMCPServer(std::string_view name, const std::filesystem::path& home)
{
    JSONObject servers = currentServers(home);
    if (!servers.remove(name))
        return;
    set("mcpServers", JSONValue(std::move(servers)), home);
}

} // namespace zephra::UserSettingsFile

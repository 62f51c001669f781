/*
 * Reads and writes the sandbox settings as one JSON object in a file. object() reads the raw
 * members, config() checks and decodes them into a SandboxConfig, and load() chains the two.
 * save() keeps the file's other keys and refuses to touch a file it cannot read as valid settings.
 * It rewrites only when the bytes change, keeping a backup first. settingsLayer() hands the raw
 * object to the settings stack and turns read errors into notes.
 */
#include "ZephraCodeKit/Sandbox/SandboxStore.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <system_error>

namespace zephra {

namespace {

// Ends every unreadable-file message, since object(), config() and clean() all throw before save()
// writes anything.
const std::string leftAsItWas = "; o arquivo foi deixado como estava";

} // namespace

// An empty entry gets its own message, and any other entry is quoted. The entry itself stays in
// the error as its payload.
SandboxStoreError SandboxStoreError::invalidPath(std::string entry)
{
    std::string message = entry.empty() ? "O caminho da pasta não pode ficar vazio."
                                        : "\u201C" + entry + "\u201D não é um caminho absoluto (use /pasta ou ~/pasta).";
    return SandboxStoreError(Kind::invalidPath, std::move(entry), message);
}

// The message is both payload and shown text, so it is copied before being moved.
SandboxStoreError SandboxStoreError::unreadable(std::string message)
{
    std::string copy = message;
    return SandboxStoreError(Kind::unreadable, std::move(message), copy);
}

// A file that readFile cannot read (for example a missing one) counts as an empty object, so a
// first save creates it. Text that is not JSON, or JSON that is not an object, such as `[1]`,
// throws instead.
JSONObject SandboxStore::object() const
{
    std::string bytes;
    try {
        bytes = readFile(fileURL());
    } catch (const std::system_error&) {
        return {};
    }
    try {
        auto value = JSONValue::parse(bytes);
        if (const auto* members = value.asObject())
            return *members;
    } catch (const JSONError&) {
    }
    throw SandboxStoreError::unreadable(fileURL().string() + " não é um objeto JSON válido" + leftAsItWas);
}

SandboxConfig SandboxStore::config(const JSONObject& object) const
{
    SandboxSection section = SandboxSection::decode(object);
    // Only the first problem is reported.
    if (!section.problems.empty()) {
        // A list is refused whole, also when only some entries are not text.
        SandboxSection::Key key = section.problems.front().first;
        std::string expectation;
        switch (key) {
        case SandboxSection::Key::enabled:
            expectation = "true ou false";
            break;
        case SandboxSection::Key::network:
            expectation = "\"allow\" ou \"deny\"";
            break;
        case SandboxSection::Key::allowWrite:
        case SandboxSection::Key::denyRead:
        case SandboxSection::Key::denyWrite:
            expectation = "uma lista de caminhos";
            break;
        }
        throw SandboxStoreError::unreadable(
            fileURL().string() + ": '" + std::string(toText(key)) + "' precisa ser " + expectation + leftAsItWas);
    }
    SandboxConfig config;
    // Absent keys keep SandboxConfig's defaults, and absent lists become empty.
    config.enabled = section.enabled.value_or(config.enabled);
    config.allowNetwork = section.allowNetwork.value_or(config.allowNetwork);
    config.allowWrite = section.allowWrite.value_or(std::vector<std::string> {});
    config.denyRead = section.denyRead.value_or(std::vector<std::string> {});
    config.denyWrite = section.denyWrite.value_or(std::vector<std::string> {});
    return config;
}

SandboxConfig SandboxStore::load() const
{
    return config(object());
}

// Entries are trimmed, must start with "/" or "~/", lose trailing slashes and cannot be a bare
// root. Duplicates keep their first place. " /tmp/x// " becomes "/tmp/x". "~/" becomes "~" and
// "//" becomes "/", and both are refused with the trimmed text.
std::vector<std::string> SandboxStore::clean(const std::vector<std::string>& paths)
{
    std::vector<std::string> result;
    for (const auto& path : paths) {
        std::string trimmed(text::trimmingWhitespaceAndNewlines(path));
        if (!trimmed.starts_with("/") && !trimmed.starts_with("~/"))
            throw SandboxStoreError::invalidPath(trimmed);
        std::string entry = trimmed;
        // The size guard keeps "/" from becoming empty.
        while (entry.size() > 1 && entry.ends_with('/'))
            entry.pop_back();
        if (entry == "/" || entry == "~")
            throw SandboxStoreError::invalidPath(trimmed);
        if (std::find(result.begin(), result.end(), entry) == result.end())
            result.push_back(entry);
    }
    return result;
}

void SandboxStore::save(const SandboxConfig& newConfig) const
{
    // The existing members are reused so keys other than these five survive. config() throws on a
    // malformed file, so such a file is never overwritten.
    JSONObject members = object();
    config(members);
    auto strings = [](const std::vector<std::string>& list) {
        JSONValue::Array array;
        for (const auto& entry : list)
            array.emplace_back(entry);
        return JSONValue(std::move(array));
    };
    members.set("enabled", JSONValue(newConfig.enabled));
    members.set("network", JSONValue(newConfig.allowNetwork ? "allow" : "deny"));
    members.set("allowWrite", strings(clean(newConfig.allowWrite)));
    members.set("denyRead", strings(clean(newConfig.denyRead)));
    members.set("denyWrite", strings(clean(newConfig.denyWrite)));

    // Sorted keys make the output stable, so the comparison below can skip writes that change
    // nothing.
    JSONWriteOptions options;
    options.sortedKeys = true;
    options.escapeSlashes = false;
    options.pretty = true;
    std::string bytes = JSONValue(std::move(members)).serialized(options);

    bool exists = std::filesystem::exists(fileURL());
    if (exists) {
        try {
            if (readFile(fileURL()) == bytes)
                return;
        } catch (const std::system_error&) {
        }
    }
    std::filesystem::create_directories(m_directory);
    // copy_file fails when the target exists, hence the earlier backup is removed first.
    if (exists) {
        std::error_code ignored;
        std::filesystem::remove(backupURL(), ignored);
        std::filesystem::copy_file(fileURL(), backupURL());
    }
    // Only a newly created file is given mode 0600 here.
    writeFileAtomically(fileURL(), bytes, exists ? std::nullopt : std::optional<mode_t>(0600));
}

// The raw object is passed through without config()'s checks, and only SandboxStoreError becomes a
// note.
std::optional<SettingsLayer> SandboxStore::settingsLayer(std::vector<std::string>& notes) const
{
    try {
        return SettingsLayer { SettingsScope::user, JSONValue::object({ { "sandbox", JSONValue(object()) } }) };
    } catch (const SandboxStoreError& error) {
        notes.push_back(error.what());
        return std::nullopt;
    }
}

} // namespace zephra

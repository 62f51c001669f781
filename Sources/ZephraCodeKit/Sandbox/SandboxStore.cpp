#include "ZephraCodeKit/Sandbox/SandboxStore.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <system_error>

namespace zephra {

namespace {

const std::string leftAsItWas = "; o arquivo foi deixado como estava";

} // namespace

SandboxStoreError SandboxStoreError::invalidPath(std::string entry)
{
    std::string message = entry.empty() ? "O caminho da pasta não pode ficar vazio."
                                        : "\u201C" + entry + "\u201D não é um caminho absoluto (use /pasta ou ~/pasta).";
    return SandboxStoreError(Kind::invalidPath, std::move(entry), message);
}

SandboxStoreError SandboxStoreError::unreadable(std::string message)
{
    std::string copy = message;
    return SandboxStoreError(Kind::unreadable, std::move(message), copy);
}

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
    auto fail = [&](std::string_view key, std::string_view expectation) {
        return SandboxStoreError::unreadable(
            fileURL().string() + ": '" + std::string(key) + "' precisa ser " + std::string(expectation) + leftAsItWas);
    };
    auto list = [&](std::string_view key) {
        std::vector<std::string> result;
        const JSONValue* value = object.find(key);
        if (!value)
            return result;
        const auto* array = value->asArray();
        if (!array)
            throw fail(key, "uma lista de caminhos");
        for (const auto& element : *array) {
            const auto* text = element.asString();
            if (!text)
                throw fail(key, "uma lista de caminhos");
            result.push_back(*text);
        }
        return result;
    };

    SandboxConfig config;
    if (const JSONValue* enabled = object.find("enabled")) {
        auto flag = enabled->boolValue();
        if (!flag)
            throw fail("enabled", "true ou false");
        config.enabled = *flag;
    }
    if (const JSONValue* network = object.find("network")) {
        const auto* text = network->asString();
        if (text && *text == "allow")
            config.allowNetwork = true;
        else if (text && *text == "deny")
            config.allowNetwork = false;
        else
            throw fail("network", "\"allow\" ou \"deny\"");
    }
    config.allowWrite = list("allowWrite");
    config.denyRead = list("denyRead");
    config.denyWrite = list("denyWrite");
    return config;
}

SandboxConfig SandboxStore::load() const
{
    return config(object());
}

std::vector<std::string> SandboxStore::clean(const std::vector<std::string>& paths)
{
    std::vector<std::string> result;
    for (const auto& path : paths) {
        std::string trimmed(text::trimmingWhitespaceAndNewlines(path));
        if (!trimmed.starts_with("/") && !trimmed.starts_with("~/"))
            throw SandboxStoreError::invalidPath(trimmed);
        std::string entry = trimmed;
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
    if (exists) {
        std::error_code ignored;
        std::filesystem::remove(backupURL(), ignored);
        std::filesystem::copy_file(fileURL(), backupURL());
    }
    writeFileAtomically(fileURL(), bytes, exists ? std::nullopt : std::optional<mode_t>(0600));
}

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

#pragma once

#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Settings/SettingsLayer.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephra {

// what() is the Portuguese message shown to the user.
class SandboxStoreError : public std::runtime_error {
public:
    enum class Kind { invalidPath, unreadable };
    static SandboxStoreError invalidPath(std::string entry);
    static SandboxStoreError unreadable(std::string message);
    Kind kind() const { return m_kind; }
    const std::string& payload() const { return m_payload; }
    bool operator==(const SandboxStoreError& other) const { return m_kind == other.m_kind && m_payload == other.m_payload; }

private:
    SandboxStoreError(Kind kind, std::string payload, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
        , m_payload(std::move(payload))
    {
    }
    Kind m_kind;
    std::string m_payload;
};

// The editor of "sandbox.json" in the user's data folder (~/.zephra): the
// settings pane loads it, validates every change and writes it whole.
class SandboxStore {
public:
    explicit SandboxStore(std::filesystem::path directory)
        : m_directory(std::move(directory))
    {
    }

    std::filesystem::path fileURL() const { return m_directory / "sandbox.json"; }
    std::filesystem::path backupURL() const { return m_directory / "sandbox.json.bak"; }

    // Defaults when there is no file. Throws SandboxStoreError.
    SandboxConfig load() const;
    // Keeps unknown keys, writes only when the content changes, keeps one
    // ".bak" copy. Throws SandboxStoreError, or std::system_error for the disk.
    void save(const SandboxConfig& config) const;
    // Trimmed, absolute or "~/…", without trailing "/", without repeats.
    // Throws SandboxStoreError::invalidPath.
    static std::vector<std::string> clean(const std::vector<std::string>& paths);

    // The file as the first user layer of the settings: {"sandbox": file}.
    // Absent, with a note, when the file is not a JSON object.
    std::optional<SettingsLayer> settingsLayer(std::vector<std::string>& notes) const;

private:
    JSONObject object() const;
    SandboxConfig config(const JSONObject& object) const;

    std::filesystem::path m_directory;
};

} // namespace zephra

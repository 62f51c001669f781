#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The user's preferences: one JSON object kept in memory and, for the file
// form, written through to one file (atomically, mode 0600) on every change.
// Typed reads give nothing for a missing key and for a value of another type.
// Thread-safe; share it through a shared_ptr.
class PreferencesStore {
public:
    // Loads the file when it exists. A file that is not a JSON object reads
    // as empty, and its bytes are kept beside it (".corrupt") before the first
    // change replaces it.
    static std::shared_ptr<PreferencesStore> file(std::filesystem::path path);
    static std::shared_ptr<PreferencesStore> inMemory(JSONObject initial = {});
    // "preferences.json" in the application's support folder.
    static std::filesystem::path defaultFile();

    std::optional<JSONValue> value(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    // A number with no fraction inside the 64-bit range.
    std::optional<std::int64_t> integer(std::string_view key) const;
    std::optional<JSONValue::Array> array(std::string_view key) const;
    // An array of strings only; any other element makes the whole value absent.
    std::optional<std::vector<std::string>> strings(std::string_view key) const;
    std::optional<JSONObject> object(std::string_view key) const;

    // Throws std::system_error when the file cannot be written; the value in
    // memory is then left as it was.
    void set(std::string_view key, JSONValue value);
    void remove(std::string_view key);

    JSONObject snapshot() const;

private:
    PreferencesStore(std::optional<std::filesystem::path> path, JSONObject values, std::optional<std::string> unreadable);
    void save(const JSONObject& values);

    mutable std::mutex m_lock;
    std::optional<std::filesystem::path> m_path;
    JSONObject m_values;
    std::optional<std::string> m_unreadableBytes;
};

} // namespace zephra

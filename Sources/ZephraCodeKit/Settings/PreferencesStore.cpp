#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include "ZephraCodeKit/Settings/AppLocations.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include <cmath>
#include <system_error>

namespace zephra {

PreferencesStore::PreferencesStore(
    std::optional<std::filesystem::path> path, JSONObject values, std::optional<std::string> unreadable)
    : m_path(std::move(path))
    , m_values(std::move(values))
    , m_unreadableBytes(std::move(unreadable))
{
}

std::shared_ptr<PreferencesStore> PreferencesStore::file(std::filesystem::path path)
{
    JSONObject values;
    std::optional<std::string> unreadable;
    try {
        std::string bytes = readFile(path);
        try {
            JSONValue parsed = JSONValue::parse(bytes);
            if (const auto* object = parsed.asObject())
                values = *object;
            else
                unreadable = std::move(bytes);
        } catch (const JSONError&) {
            unreadable = std::move(bytes);
        }
    } catch (const std::system_error&) {
    }
    return std::shared_ptr<PreferencesStore>(new PreferencesStore(std::move(path), std::move(values), std::move(unreadable)));
}

std::shared_ptr<PreferencesStore> PreferencesStore::inMemory(JSONObject initial)
{
    return std::shared_ptr<PreferencesStore>(new PreferencesStore(std::nullopt, std::move(initial), std::nullopt));
}

std::filesystem::path PreferencesStore::defaultFile() { return AppLocations::current().supportDirectory / "preferences.json"; }

std::optional<JSONValue> PreferencesStore::value(std::string_view key) const
{
    std::lock_guard lock(m_lock);
    if (const JSONValue* found = m_values.find(key))
        return *found;
    return std::nullopt;
}

std::optional<std::string> PreferencesStore::string(std::string_view key) const
{
    auto found = value(key);
    return found ? found->stringValue() : std::nullopt;
}

std::optional<bool> PreferencesStore::boolean(std::string_view key) const
{
    auto found = value(key);
    return found ? found->boolValue() : std::nullopt;
}

std::optional<double> PreferencesStore::number(std::string_view key) const
{
    auto found = value(key);
    return found ? found->doubleValue() : std::nullopt;
}

std::optional<std::int64_t> PreferencesStore::integer(std::string_view key) const
{
    auto found = value(key);
    auto number = found ? found->doubleValue() : std::nullopt;
    if (!number || std::trunc(*number) != *number)
        return std::nullopt;
    return found->intValue();
}

std::optional<JSONValue::Array> PreferencesStore::array(std::string_view key) const
{
    auto found = value(key);
    return found ? found->arrayValue() : std::nullopt;
}

std::optional<std::vector<std::string>> PreferencesStore::strings(std::string_view key) const
{
    auto elements = array(key);
    if (!elements)
        return std::nullopt;
    std::vector<std::string> result;
    for (const auto& element : *elements) {
        const auto* text = element.asString();
        if (!text)
            return std::nullopt;
        result.push_back(*text);
    }
    return result;
}

std::optional<JSONObject> PreferencesStore::object(std::string_view key) const
{
    auto found = value(key);
    return found ? found->objectValue() : std::nullopt;
}

void PreferencesStore::set(std::string_view key, JSONValue value)
{
    std::lock_guard lock(m_lock);
    JSONObject changed = m_values;
    changed.set(std::string(key), std::move(value));
    save(changed);
    m_values = std::move(changed);
}

void PreferencesStore::remove(std::string_view key)
{
    std::lock_guard lock(m_lock);
    JSONObject changed = m_values;
    if (!changed.remove(key))
        return;
    save(changed);
    m_values = std::move(changed);
}

JSONObject PreferencesStore::snapshot() const
{
    std::lock_guard lock(m_lock);
    return m_values;
}

void PreferencesStore::save(const JSONObject& values)
{
    if (!m_path)
        return;
    std::filesystem::create_directories(m_path->parent_path());
    if (m_unreadableBytes) {
        auto aside = *m_path;
        aside += ".corrupt";
        writeFileAtomically(aside, *m_unreadableBytes, 0600);
        m_unreadableBytes.reset();
    }
    JSONWriteOptions options;
    options.pretty = true;
    options.sortedKeys = true;
    writeFileAtomically(*m_path, JSONValue(values).serialized(options), 0600);
}

} // namespace zephra

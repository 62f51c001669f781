/*
 * Stores sidebar sections as a JSON array of objects with id, name and a sessions array of {id,
 * path} entries. encode writes paths through ProjectPath::stored, and decode reads them back with
 * ProjectPath::fromStored, so the two must stay paired. Decoding is all or nothing: malformed
 * JSON, a non-array root, or any section or entry with a missing field or unreadable path makes
 * decode return nullopt rather than a partial list.
 */
#include "ZephraAppKit/App/SidebarSection.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"

namespace zephra {

namespace {

std::optional<std::string> text(const JSONObject& object, std::string_view key)
{
    auto* value = object.find(key);
    // A missing key gives nullopt; otherwise the value's stringValue decides.
    return value ? value->stringValue() : std::nullopt;
}

std::optional<SidebarSection::Entry> decodeEntry(const JSONValue& value)
{
    auto* object = value.asObject();
    if (!object)
        return std::nullopt;
    auto id = text(*object, "id");
    auto stored = text(*object, "path");
    if (!id || !stored)
        return std::nullopt;
    auto path = ProjectPath::fromStored(*stored);
    if (!path)
        return std::nullopt;
    return SidebarSection::Entry(std::move(*id), std::move(*path));
}

std::optional<SidebarSection> decodeSection(const JSONValue& value)
{
    auto* object = value.asObject();
    if (!object)
        return std::nullopt;
    auto id = text(*object, "id");
    auto name = text(*object, "name");
    auto* sessions = object->find("sessions");
    auto* entries = sessions ? sessions->asArray() : nullptr;
    // A missing sessions field, or one that asArray rejects, rejects the section, while an empty
    // array is accepted.
    if (!id || !name || !entries)
        return std::nullopt;
    SidebarSection section { std::move(*id), std::move(*name), {} };
    section.sessions.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto decoded = decodeEntry(entry);
        // One bad entry discards the whole section, and decode then discards the whole list.
        if (!decoded)
            return std::nullopt;
        section.sessions.push_back(std::move(*decoded));
    }
    return section;
}

} // namespace

SidebarSection::Entry SidebarSection::Entry::make(std::string id, const std::filesystem::path& project)
{
    // Paths are standardised on creation so entries compare equal to the sidebar's standardised
    // project keys.
    return Entry(std::move(id), ProjectPath::standardised(project));
}

std::string SidebarSection::encode(const std::vector<SidebarSection>& sections)
{
    JSONWriter writer;
    writer.beginArray();
    for (const auto& section : sections) {
        writer.beginObject().key("id").string(section.id).key("name").string(section.name).key("sessions").beginArray();
        for (const auto& entry : section.sessions)
            writer.beginObject().key("id").string(entry.id).key("path").string(ProjectPath::stored(entry.path)).endObject();
        writer.endArray().endObject();
    }
    writer.endArray();
    return writer.take();
}

std::optional<std::vector<SidebarSection>> SidebarSection::decode(std::string_view text)
{
    JSONValue value;
    try {
        value = JSONValue::parse(text);
    } catch (const JSONError&) {
        return std::nullopt;
    }
    auto* array = value.asArray();
    if (!array)
        return std::nullopt;
    std::vector<SidebarSection> sections;
    sections.reserve(array->size());
    for (const auto& element : *array) {
        auto section = decodeSection(element);
        if (!section)
            return std::nullopt;
        sections.push_back(std::move(*section));
    }
    return sections;
}

} // namespace zephra

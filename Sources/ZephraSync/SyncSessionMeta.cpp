/*
 * Encodes and decodes the session description records. These are SyncModelChoice, SyncProject, and
 * SyncSessionMeta, which nests lists of the first two. `json()` always writes the required members
 * and writes an optional one only when it is present. `fromJSON` reads each member strictly
 * through SyncJSON::Reader, so decoding keeps absent optionals absent. `make` is the one place
 * where `updatedAt` is floored to a whole second.
 */
#include "ZephraSync/SyncSessionMeta.h"

#include "ZephraSync/SyncJSON.h"

#include <cmath>

namespace zephra {

Date wholeSecondFloor(Date date)
{
    // Uses floor, not truncation, so times before 1970 round down. For example, -1.5 s gives -2 s,
    // and 1.9 s gives 1 s.
    return Date::fromUnixSeconds(std::floor(date.unixSeconds()));
}

JSONValue SyncModelChoice::json() const
{
    return JSONValue::object({ { "id", id }, { "label", label } });
}

SyncModelChoice SyncModelChoice::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncModelChoice");
    // The brace order must follow the declared member order: id first, then label.
    return { reader.string("id"), reader.string("label") };
}

JSONValue SyncProject::json() const
{
    return JSONValue::object({ { "name", name }, { "path", path } });
}

SyncProject SyncProject::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncProject");
    return { reader.string("name"), reader.string("path") };
}

SyncSessionMeta SyncSessionMeta::make(std::string title, std::string project, std::string model, bool running,
    bool needsAttention, Date updatedAt, std::uint64_t lastSeq, std::string head, std::optional<std::string> mode,
    std::optional<std::vector<SyncModelChoice>> models, std::optional<bool> control,
    std::optional<std::vector<SyncProject>> projects)
{
    // Positional aggregate initialisation: the arguments must stay in the same order as the
    // struct's members, or values land in the wrong fields.
    return { std::move(title), std::move(project), std::move(model), running, needsAttention, wholeSecondFloor(updatedAt),
        lastSeq, std::move(head), std::move(mode), std::move(models), control, std::move(projects) };
}

JSONValue SyncSessionMeta::json() const
{
    JSONObject object;
    object.set("title", title);
    object.set("project", project);
    object.set("model", model);
    object.set("running", running);
    object.set("needsAttention", needsAttention);
    object.set("updatedAt", SyncJSON::time(updatedAt));
    object.set("lastSeq", lastSeq);
    // `head` is arbitrary bytes, so it travels as base64 text and is decoded back by
    // `reader.bytes` in `fromJSON`.
    object.set("head", SyncJSON::bytes(head));
    // Optional members are written only when present, so an absent member decodes back as absent
    // rather than as a default value.
    if (mode)
        object.set("mode", *mode);
    if (models) {
        JSONValue::Array elements;
        for (const auto& choice : *models)
            elements.push_back(choice.json());
        object.set("models", JSONValue(std::move(elements)));
    }
    if (control)
        object.set("control", *control);
    if (projects) {
        JSONValue::Array elements;
        for (const auto& project : *projects)
            elements.push_back(project.json());
        object.set("projects", JSONValue(std::move(elements)));
    }
    return JSONValue(std::move(object));
}

SyncSessionMeta SyncSessionMeta::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncSessionMeta");
    SyncSessionMeta meta;
    meta.title = reader.string("title");
    meta.project = reader.string("project");
    meta.model = reader.string("model");
    meta.running = reader.boolean("running");
    meta.needsAttention = reader.boolean("needsAttention");
    // Fractions are kept here, so a value encoded from a fractional time decodes unchanged; only
    // `make` floors.
    meta.updatedAt = reader.time("updatedAt");
    meta.lastSeq = reader.uint64("lastSeq");
    meta.head = reader.bytes("head");
    meta.mode = reader.optionalString("mode");
    if (const auto* models = reader.optionalArray("models")) {
        // A present empty array still makes `models` present but empty, which differs from absent
        // under `==`.
        meta.models.emplace();
        for (const auto& element : *models)
            meta.models->push_back(SyncModelChoice::fromJSON(element));
    }
    meta.control = reader.optionalBoolean("control");
    if (const auto* projects = reader.optionalArray("projects")) {
        meta.projects.emplace();
        for (const auto& element : *projects)
            meta.projects->push_back(SyncProject::fromJSON(element));
    }
    return meta;
}

} // namespace zephra

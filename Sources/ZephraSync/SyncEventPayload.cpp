/*
 * Converts the sync event payload records to and from JSONValue: each json() writes its members,
 * and each fromJSON reads them back through a SyncJSON::Reader named after the record. Closed
 * enumerations travel as the raw texts in the tables below, and nested records and lists call the
 * inner record's json() and fromJSON in turn. Optional members are written only when set and read
 * back as absent when missing, so a record round-trips unchanged.
 */
#include "ZephraSync/SyncEventPayload.h"

#include "ZephraSync/SyncEnumText.h"
#include "ZephraSync/SyncJSON.h"

namespace zephra {

namespace {

// Each table lists its texts in the enum's case order, since SyncEnumText uses the case value as
// an index; adding or reordering a case means changing its table the same way.
constexpr SyncEnumText<SyncDiffLine::Kind, 3> diffLineKinds { { "context", "removed", "added" } };
constexpr SyncEnumText<SyncChange::Kind, 2> changeKinds { { "edit", "write" } };
constexpr SyncEnumText<SyncItem::Kind, 5> itemKinds { { "user", "assistant", "thinking", "tool", "notice" } };
constexpr SyncEnumText<SyncItem::ToolStatus, 3> toolStatuses { { "running", "succeeded", "failed" } };
constexpr SyncEnumText<SyncTodo::Status, 3> todoStatuses { { "pending", "inProgress", "completed" } };

// Reads a required string member and maps it through the table; a text not in it, such as
// "Running" for toolStatus, goes to reader.fail with the key.
template<typename Enum, std::size_t N>
Enum enumMember(const SyncJSON::Reader& reader, std::string_view key, const SyncEnumText<Enum, N>& texts)
{
    const auto value = texts.fromText(reader.string(key));
    if (!value)
        reader.fail(key, "unknown value");
    return *value;
}

// Writes each record through its own json(), keeping the order.
template<typename Record>
JSONValue arrayOf(const std::vector<Record>& records)
{
    JSONValue::Array elements;
    elements.reserve(records.size());
    for (const auto& record : records)
        elements.push_back(record.json());
    return JSONValue(std::move(elements));
}

// Reads the elements in order with Record::fromJSON; any error from one element leaves this call
// with it, so no partial list comes back.
template<typename Record>
std::vector<Record> recordsOf(const JSONValue::Array& elements)
{
    std::vector<Record> records;
    records.reserve(elements.size());
    for (const auto& element : elements)
        records.push_back(Record::fromJSON(element));
    return records;
}

} // namespace

// The public text conversions of each enumeration, backed by the tables above.
std::string_view SyncDiffLine::toText(Kind kind) { return diffLineKinds.toText(kind); }
std::optional<SyncDiffLine::Kind> SyncDiffLine::kindFromText(std::string_view text) { return diffLineKinds.fromText(text); }
std::string_view SyncChange::toText(Kind kind) { return changeKinds.toText(kind); }
std::optional<SyncChange::Kind> SyncChange::kindFromText(std::string_view text) { return changeKinds.fromText(text); }
std::string_view SyncItem::toText(Kind kind) { return itemKinds.toText(kind); }
std::optional<SyncItem::Kind> SyncItem::kindFromText(std::string_view text) { return itemKinds.fromText(text); }
std::string_view SyncItem::toText(ToolStatus status) { return toolStatuses.toText(status); }
std::optional<SyncItem::ToolStatus> SyncItem::toolStatusFromText(std::string_view text) { return toolStatuses.fromText(text); }
std::string_view SyncTodo::toText(Status status) { return todoStatuses.toText(status); }
std::optional<SyncTodo::Status> SyncTodo::statusFromText(std::string_view text) { return todoStatuses.fromText(text); }

JSONValue SyncDiffLine::json() const
{
    return JSONValue::object({ { "kind", toText(kind) }, { "text", text } });
}

SyncDiffLine SyncDiffLine::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncDiffLine");
    return { enumMember(reader, "kind", diffLineKinds), reader.string("text") };
}

JSONValue SyncChange::json() const
{
    JSONObject object;
    object.set("kind", toText(kind));
    object.set("path", path);
    object.set("lines", arrayOf(lines));
    // added and removed are always written; lineCount only when known, and fromJSON reads it as
    // optional to match.
    object.set("added", added);
    object.set("removed", removed);
    if (lineCount)
        object.set("lineCount", *lineCount);
    object.set("truncated", truncated);
    return JSONValue(std::move(object));
}

SyncChange SyncChange::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncChange");
    SyncChange change;
    change.kind = enumMember(reader, "kind", changeKinds);
    change.path = reader.string("path");
    change.lines = recordsOf<SyncDiffLine>(reader.array("lines"));
    change.added = reader.int64("added");
    change.removed = reader.int64("removed");
    change.lineCount = reader.optionalInt64("lineCount");
    change.truncated = reader.boolean("truncated");
    return change;
}

JSONValue SyncItem::json() const
{
    JSONObject object;
    object.set("id", id);
    object.set("kind", toText(kind));
    object.set("text", text);
    // Each optional member is left out when unset, and fromJSON reads the same names back as
    // optional, so absent stays absent.
    if (toolName)
        object.set("toolName", *toolName);
    if (toolStatus)
        object.set("toolStatus", toText(*toolStatus));
    if (toolOutput)
        object.set("toolOutput", *toolOutput);
    if (isStreaming)
        object.set("isStreaming", *isStreaming);
    if (isError)
        object.set("isError", *isError);
    if (seconds)
        object.set("seconds", *seconds);
    if (change)
        object.set("change", change->json());
    return JSONValue(std::move(object));
}

SyncItem SyncItem::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncItem");
    SyncItem item;
    item.id = reader.string("id");
    item.kind = enumMember(reader, "kind", itemKinds);
    item.text = reader.string("text");
    item.toolName = reader.optionalString("toolName");
    // toolStatus is looked up only when present, because enumMember requires the member.
    if (reader.optional("toolStatus"))
        item.toolStatus = enumMember(reader, "toolStatus", toolStatuses);
    item.toolOutput = reader.optionalString("toolOutput");
    item.isStreaming = reader.optionalBoolean("isStreaming");
    item.isError = reader.optionalBoolean("isError");
    item.seconds = reader.optionalInt64("seconds");
    // A nested change is read with SyncChange's own reader, so its errors name SyncChange.
    if (const JSONValue* change = reader.optional("change"))
        item.change = SyncChange::fromJSON(*change);
    return item;
}

JSONValue SyncApproval::json() const
{
    JSONObject object;
    object.set("requestID", requestID);
    object.set("tool", tool);
    object.set("summary", summary);
    if (reason)
        object.set("reason", *reason);
    return JSONValue(std::move(object));
}

SyncApproval SyncApproval::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncApproval");
    return { reader.string("requestID"), reader.string("tool"), reader.string("summary"), reader.optionalString("reason") };
}

JSONValue SyncQuestion::json() const
{
    // Questions and options have no json() of their own, so they are written inline here; fromJSON
    // mirrors the same nesting.
    JSONValue::Array questions;
    for (const auto& item : items) {
        JSONValue::Array options;
        for (const auto& option : item.options) {
            JSONObject object;
            object.set("label", option.label);
            if (option.description)
                object.set("description", *option.description);
            options.emplace_back(std::move(object));
        }
        JSONObject object;
        object.set("question", item.question);
        if (item.header)
            object.set("header", *item.header);
        object.set("options", JSONValue(std::move(options)));
        object.set("multiSelect", item.multiSelect);
        questions.emplace_back(std::move(object));
    }
    return JSONValue::object({ { "questionID", questionID }, { "items", JSONValue(std::move(questions)) } });
}

SyncQuestion SyncQuestion::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncQuestion");
    SyncQuestion question;
    question.questionID = reader.string("questionID");
    for (const auto& element : reader.array("items")) {
        // Each level gets its own Reader with a dotted name, so an error points at the item or
        // option that failed.
        const SyncJSON::Reader itemReader(element, "SyncQuestion.Item");
        Item item;
        item.question = itemReader.string("question");
        item.header = itemReader.optionalString("header");
        for (const auto& optionValue : itemReader.array("options")) {
            const SyncJSON::Reader optionReader(optionValue, "SyncQuestion.Option");
            item.options.push_back({ optionReader.string("label"), optionReader.optionalString("description") });
        }
        item.multiSelect = itemReader.boolean("multiSelect");
        question.items.push_back(std::move(item));
    }
    return question;
}

JSONValue SyncTodo::json() const
{
    return JSONValue::object({ { "text", text }, { "status", toText(status) } });
}

SyncTodo SyncTodo::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncTodo");
    return { reader.string("text"), enumMember(reader, "status", todoStatuses) };
}

JSONValue SyncSessionState::json() const
{
    JSONObject object;
    object.set("running", running);
    if (turnID)
        object.set("turnID", *turnID);
    if (approval)
        object.set("approval", approval->json());
    if (question)
        object.set("question", question->json());
    if (todos)
        object.set("todos", arrayOf(*todos));
    return JSONValue(std::move(object));
}

SyncSessionState SyncSessionState::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncSessionState");
    SyncSessionState state;
    state.running = reader.boolean("running");
    state.turnID = reader.optionalString("turnID");
    if (const JSONValue* approval = reader.optional("approval"))
        state.approval = SyncApproval::fromJSON(*approval);
    if (const JSONValue* question = reader.optional("question"))
        state.question = SyncQuestion::fromJSON(*question);
    if (const auto* todos = reader.optionalArray("todos"))
        state.todos = recordsOf<SyncTodo>(*todos);
    return state;
}

JSONValue ChainBase::json() const
{
    // head is bytes, written through SyncJSON::bytes and read back with reader.bytes.
    return JSONValue::object({ { "seq", seq }, { "head", SyncJSON::bytes(head) } });
}

ChainBase ChainBase::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "ChainBase");
    return { reader.uint64("seq"), reader.bytes("head") };
}

JSONValue SyncEventPayload::json() const
{
    JSONObject object;
    // upserts is always written, even when empty, because fromJSON requires it.
    object.set("upserts", arrayOf(upserts));
    if (state)
        object.set("state", state->json());
    if (snapshot)
        object.set("snapshot", *snapshot);
    if (chainBase)
        object.set("chainBase", chainBase->json());
    return JSONValue(std::move(object));
}

SyncEventPayload SyncEventPayload::fromJSON(const JSONValue& value)
{
    const SyncJSON::Reader reader(value, "SyncEventPayload");
    SyncEventPayload payload;
    payload.upserts = recordsOf<SyncItem>(reader.array("upserts"));
    if (const JSONValue* state = reader.optional("state"))
        payload.state = SyncSessionState::fromJSON(*state);
    // snapshot keeps three states: absent, true or false.
    payload.snapshot = reader.optionalBoolean("snapshot");
    if (const JSONValue* base = reader.optional("chainBase"))
        payload.chainBase = ChainBase::fromJSON(*base);
    return payload;
}

} // namespace zephra

/*
 * Keeps one sync cursor per id in a map held in memory and mirrored to a single JSON object file.
 * The constructor decodes the file once, `load` reads only the map, and `save` updates the map and
 * rewrites the file. `decode` and `encode` use the same shape: each id maps to an object with
 * lastSeq, head (as base64 text), metaSeq, keyVersion and an optional snapshotAt in seconds since
 * the reference date. Every method that touches the map holds `m_lock`.
 */
#include "ZephraAppKit/Sync/FileSyncCursorStore.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraSync/SyncJSON.h"

namespace zephra {

namespace {

// Any throw from here, whether from parsing or from a member's reader, goes to the constructor's
// catch, so a single bad member discards every cursor in the file.
std::map<std::string, SessionCursor> decode(const std::string& bytes)
{
    std::map<std::string, SessionCursor> cursors;
    const JSONValue file = JSONValue::parse(bytes);
    const auto* members = file.asObject();
    if (!members)
        throw JSONError("cursor file: not an object");
    for (const auto& [id, value] : *members) {
        const SyncJSON::Reader reader(value, "SessionCursor");
        SessionCursor cursor;
        cursor.lastSeq = reader.uint64("lastSeq");
        cursor.head = reader.bytes("head");
        cursor.metaSeq = reader.uint64("metaSeq");
        // Read as 64 bits and checked against UINT32_MAX before the narrowing cast, because
        // 4294967296 would otherwise wrap to 0.
        const std::uint64_t keyVersion = reader.uint64("keyVersion");
        if (keyVersion > UINT32_MAX)
            reader.fail("keyVersion", "out of range");
        cursor.keyVersion = static_cast<std::uint32_t>(keyVersion);
        // snapshotAt is optional: when it is absent the cursor keeps its default, and when it is
        // present it must be a JSON number.
        if (const JSONValue* at = reader.optional("snapshotAt")) {
            if (at->kind() != JSONValue::Kind::number)
                reader.fail("snapshotAt", "not a number");
            cursor.snapshotAt = Date::fromSecondsSinceReferenceDate(*at->doubleValue());
        }
        cursors[id] = std::move(cursor);
    }
    return cursors;
}

std::string encode(const std::map<std::string, SessionCursor>& cursors)
{
    JSONObject file;
    for (const auto& [id, cursor] : cursors) {
        JSONObject object;
        object.set("lastSeq", cursor.lastSeq);
        object.set("head", base64::encode(cursor.head));
        object.set("metaSeq", cursor.metaSeq);
        object.set("keyVersion", cursor.keyVersion);
        // snapshotAt is written only when it is set, which matches the optional read in `decode`.
        if (cursor.snapshotAt)
            object.set("snapshotAt", cursor.snapshotAt->secondsSinceReferenceDate());
        file.set(id, JSONValue(std::move(object)));
    }
    return JSONValue(std::move(file)).serialized(JSONWriteOptions {});
}

} // namespace

FileSyncCursorStore::FileSyncCursorStore(std::filesystem::path path)
    : m_path(std::move(path))
{
    try {
        m_cursors = decode(readFile(m_path));
    } catch (...) {
        // Missing, unreadable or not a cursor file: start empty.
        m_cursors.clear();
    }
}

std::optional<SessionCursor> FileSyncCursorStore::load(const std::string& id) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_cursors.find(id);
    return found == m_cursors.end() ? std::nullopt : std::optional(found->second);
}

void FileSyncCursorStore::save(const SessionCursor& cursor, const std::string& id)
{
    std::lock_guard lock(m_lock);
    const auto found = m_cursors.find(id);
    // An equal cursor returns before touching the disk, so a save on every publish pass costs a
    // write only when the cursor moved.
    if (found != m_cursors.end() && found->second == cursor)
        return;
    m_cursors[id] = cursor;
    std::error_code ignored;
    // The error is ignored here. A directory that cannot be made shows up as a failed write below,
    // and that failure is swallowed too.
    std::filesystem::create_directories(m_path.parent_path(), ignored);
    try {
        // The whole map is encoded each time, not only this id, so the file always holds every
        // cursor in memory.
        writeFileAtomically(m_path, encode(m_cursors));
    } catch (...) {
        // The cursor stays in memory; a later save may write it.
    }
}

} // namespace zephra

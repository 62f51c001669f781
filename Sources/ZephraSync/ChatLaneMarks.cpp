/*
 * Keeps per-lane marks in two forms behind the ChatLaneMarks interface: maps held only in memory,
 * and the same maps loaded from a JSON file at construction and written back whole after each
 * change. Every public method takes m_lock, so updates from different threads do not interleave,
 * and FileChatLaneMarks::save runs inside that lock. Cursors go to the file through cursorJSON and
 * come back through cursorFromJSON, which rejects an entry rather than filling defaults.
 */
#include "ZephraSync/ChatLaneMarks.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraSync/SyncJSON.h"

namespace zephra {

std::optional<SessionCursor> MemoryChatLaneMarks::written(const std::string& lane)
{
    std::lock_guard lock(m_lock);
    auto found = m_written.find(lane);
    return found == m_written.end() ? std::nullopt : std::optional(found->second);
}

void MemoryChatLaneMarks::setWritten(const SessionCursor& cursor, const std::string& lane)
{
    std::lock_guard lock(m_lock);
    m_written[lane] = cursor;
}

std::uint64_t MemoryChatLaneMarks::seenMeta(const std::string& lane)
{
    std::lock_guard lock(m_lock);
    auto found = m_seen.find(lane);
    return found == m_seen.end() ? 0 : found->second;
}

void MemoryChatLaneMarks::setSeenMeta(std::uint64_t metaSeq, const std::string& lane)
{
    std::lock_guard lock(m_lock);
    auto& mark = m_seen[lane];
    // Taking the max keeps a stale or repeated sequence from lowering the mark; a lane first set
    // with 0 gets an entry holding 0.
    mark = std::max(mark, metaSeq);
}

namespace {

// The file's own form: times as seconds since 2001, as its default coder writes them.
JSONValue cursorJSON(const SessionCursor& cursor)
{
    JSONObject object;
    object.set("lastSeq", cursor.lastSeq);
    object.set("head", base64::encode(cursor.head));
    object.set("metaSeq", cursor.metaSeq);
    object.set("keyVersion", cursor.keyVersion);
    if (cursor.snapshotAt)
        object.set("snapshotAt", cursor.snapshotAt->secondsSinceReferenceDate());
    return JSONValue(std::move(object));
}

// Returns nullopt for any missing or mistyped member, and for a keyVersion above 0xffffffff that
// would not fit the 32-bit field; snapshotAt alone may be absent.
std::optional<SessionCursor> cursorFromJSON(const JSONValue& value)
{
    if (!value.asObject())
        return std::nullopt;
    SessionCursor cursor;
    auto lastSeq = SyncJSON::readUInt(value.find("lastSeq"));
    auto head = SyncJSON::readBytes(value.find("head"));
    auto metaSeq = SyncJSON::readUInt(value.find("metaSeq"));
    auto keyVersion = SyncJSON::readUInt(value.find("keyVersion"));
    if (!lastSeq || !head || !metaSeq || !keyVersion || *keyVersion > 0xffffffffull)
        return std::nullopt;
    cursor.lastSeq = *lastSeq;
    cursor.head = *head;
    cursor.metaSeq = *metaSeq;
    cursor.keyVersion = static_cast<std::uint32_t>(*keyVersion);
    if (const JSONValue* snapshot = value.find("snapshotAt"); !SyncJSON::isAbsent(snapshot)) {
        if (snapshot->kind() != JSONValue::Kind::number)
            return std::nullopt;
        cursor.snapshotAt = Date::fromSecondsSinceReferenceDate(*snapshot->doubleValue());
    }
    return cursor;
}

} // namespace

FileChatLaneMarks::FileChatLaneMarks(std::filesystem::path path)
    : m_path(std::move(path))
{
    try {
        // Any throw from reading or parsing, such as a missing file, is caught below and leaves
        // both maps empty.
        const JSONValue root = JSONValue::parse(readFile(m_path));
        const JSONValue* written = root.find("written");
        const JSONValue* seen = root.find("seen");
        // Both top-level members must be objects; otherwise the file counts as empty.
        if (!written || !seen || !written->asObject() || !seen->asObject())
            return;
        std::map<std::string, SessionCursor> writtenMarks;
        std::map<std::string, std::uint64_t> seenMarks;
        for (const auto& [lane, value] : *written->asObject()) {
            auto cursor = cursorFromJSON(value);
            if (!cursor)
                return;
            writtenMarks[lane] = *cursor;
        }
        for (const auto& [lane, value] : *seen->asObject()) {
            auto metaSeq = SyncJSON::readUInt(&value);
            if (!metaSeq)
                return;
            seenMarks[lane] = *metaSeq;
        }
        // Nothing of a partly valid file is used.
        m_written = std::move(writtenMarks);
        m_seen = std::move(seenMarks);
    } catch (...) {
    }
}

std::optional<SessionCursor> FileChatLaneMarks::written(const std::string& lane)
{
    std::lock_guard lock(m_lock);
    auto found = m_written.find(lane);
    return found == m_written.end() ? std::nullopt : std::optional(found->second);
}

void FileChatLaneMarks::setWritten(const SessionCursor& cursor, const std::string& lane)
{
    std::lock_guard lock(m_lock);
    m_written[lane] = cursor;
    save();
}

std::uint64_t FileChatLaneMarks::seenMeta(const std::string& lane)
{
    std::lock_guard lock(m_lock);
    auto found = m_seen.find(lane);
    return found == m_seen.end() ? 0 : found->second;
}

void FileChatLaneMarks::setSeenMeta(std::uint64_t metaSeq, const std::string& lane)
{
    std::lock_guard lock(m_lock);
    auto found = m_seen.find(lane);
    // Returns early when the new sequence is not higher, which also skips a file rewrite; a
    // missing lane counts as 0, so a first mark of 0 is never stored, and seenMeta answers 0 for
    // it either way.
    if (metaSeq <= (found == m_seen.end() ? 0 : found->second))
        return;
    m_seen[lane] = metaSeq;
    save();
}

// Callers already hold m_lock, so the maps cannot change while they are serialized.
void FileChatLaneMarks::save()
{
    JSONObject written;
    for (const auto& [lane, cursor] : m_written)
        written.set(lane, cursorJSON(cursor));
    JSONObject seen;
    for (const auto& [lane, metaSeq] : m_seen)
        seen.set(lane, metaSeq);
    const std::string text = JSONValue::object({ { "written", JSONValue(std::move(written)) }, { "seen", JSONValue(std::move(seen)) } }).serialized();
    try {
        // Creates the parent directory first in case it does not exist yet; the atomic write uses
        // mode 0600, owner read and write only, and any filesystem error is dropped here.
        std::filesystem::create_directories(m_path.parent_path());
        writeFileAtomically(m_path, text, 0600);
    } catch (...) {
    }
}

} // namespace zephra

/*
 * Keeps chats as files in one folder: per chat a "<id>.json" snapshot tagged with a generation id,
 * plus an optional "<id>.log" of newline-separated records that add entries and replace title,
 * time and pending ids, an index.json of rows kept newest first, and a ".marks" file of deleted
 * chats and retry schedules. load replays the log records of the snapshot's generation onto it and
 * caches what it saw in m_saved. save appends a record while the cache still matches the files and
 * the limits allow, and otherwise compacts into a fresh snapshot with a new generation. Changes to
 * the folder happen under a flock on the folder, and index changes start from the index as it is
 * on disk.
 */
#include "ZephraChat/ChatLocalStore.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/UUID.h"
#include "ZephraSync/SyncJSON.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace zephra {

namespace {

// Owner read and write only; the folder below gets owner-only access too.
constexpr mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;
// Deleted chats and lane-write back-offs; not a chat file (no ".json" end).
constexpr const char* marksName = ".marks";

// Every record check fails through here, so a malformed file surfaces as one exception type with a
// prefixed reason.
[[noreturn]] void bad(const std::string& what)
{
    throw JSONError("chat store record: " + what);
}

const JSONValue& member(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    if (!value)
        bad("missing \"" + std::string(key) + "\"");
    return *value;
}

std::string stringMember(const JSONValue& object, std::string_view key)
{
    const JSONValue& value = member(object, key);
    if (!value.asString())
        bad("\"" + std::string(key) + "\" is not a text");
    return *value.asString();
}

// Dates are stored as plain seconds; a missing or non-numeric value fails the whole record.
Date dateMember(const JSONValue& object, std::string_view key)
{
    auto seconds = member(object, key).doubleValue();
    if (!seconds)
        bad("\"" + std::string(key) + "\" is not a number");
    return Date::fromSecondsSinceReferenceDate(*seconds);
}

// One non-text element fails the whole array rather than being skipped.
std::vector<std::string> stringsMember(const JSONValue& object, std::string_view key)
{
    const JSONValue::Array* array = member(object, key).asArray();
    if (!array)
        bad("\"" + std::string(key) + "\" is not an array");
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        if (!element.asString())
            bad("\"" + std::string(key) + "\" holds a value that is not a text");
        out.push_back(*element.asString());
    }
    return out;
}

// One unreadable entry fails the whole list and thus the snapshot or log record that holds it.
std::vector<ChatEntry> entriesMember(const JSONValue& object, std::string_view key)
{
    const JSONValue::Array* array = member(object, key).asArray();
    if (!array)
        bad("\"" + std::string(key) + "\" is not an array");
    std::vector<ChatEntry> out;
    out.reserve(array->size());
    for (const auto& element : *array)
        out.push_back(ChatLocalStore::entryFromJSON(element));
    return out;
}

JSONValue stringsJSON(const std::vector<std::string>& strings)
{
    JSONValue::Array array;
    array.reserve(strings.size());
    for (const auto& text : strings)
        array.emplace_back(text);
    return JSONValue(std::move(array));
}

JSONValue entriesJSON(const std::vector<ChatEntry>& entries)
{
    JSONValue::Array array;
    array.reserve(entries.size());
    for (const auto& entry : entries)
        array.push_back(ChatLocalStore::entryJSON(entry));
    return JSONValue(std::move(array));
}

std::string compactJSON(const JSONValue& value)
{
    return value.serialized();
}

std::string describeError(const std::exception& error)
{
    return error.what();
}

// Stable, so rows with equal updatedAt keep their previous relative order.
void sortNewestFirst(std::vector<ChatLocalStore::Row>& rows)
{
    std::stable_sort(rows.begin(), rows.end(),
        [](const ChatLocalStore::Row& a, const ChatLocalStore::Row& b) { return a.updatedAt > b.updatedAt; });
}

// Throws on a non-array or on any bad row; the callers catch this and either rebuild the index or
// keep their own rows.
std::vector<ChatLocalStore::Row> decodeIndex(const std::string& text)
{
    JSONValue value = JSONValue::parse(text);
    const JSONValue::Array* array = value.asArray();
    if (!array)
        bad("the index is not an array");
    std::vector<ChatLocalStore::Row> rows;
    rows.reserve(array->size());
    for (const auto& element : *array)
        rows.push_back(ChatLocalStore::Row::fromJSON(element));
    return rows;
}

} // namespace

// Exclusive lock on the chat folder for the length of one write operation.
// Nested uses inside one operation share the outer lock: two flocks of one
// process on two descriptors would wait for each other.
class ChatLocalStore::FolderLock {
public:
    explicit FolderLock(ChatLocalStore& store)
        : m_store(store)
    {
        // Only the outermost lock, at depth zero, opens and locks the folder; nested locks only
        // count the depth and hold no descriptor.
        if (m_store.m_lockDepth++ > 0)
            return;
        m_fd = FileDescriptor(::open(m_store.m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd.valid())
            return;
        // Retries only when interrupted by a signal; any other error ends the loop.
        while (::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() { --m_store.m_lockDepth; } // closing the descriptor releases the lock
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    ChatLocalStore& m_store;
    FileDescriptor m_fd;
};

// MARK: records

JSONValue ChatLocalStore::entryJSON(const ChatEntry& entry)
{
    // entryFromJSON reverses this by turning the raw seconds back into a Date.
    JSONValue json = entry.json();
    JSONObject object = *json.objectValue();
    // Local files keep dates as seconds since 2001, exactly as written.
    object.set("createdAt", entry.createdAt.secondsSinceReferenceDate());
    return JSONValue(std::move(object));
}

// The raw seconds are read first, then rewritten in the sync format so ChatEntry::fromJSON accepts
// the object, and the exact Date read is put back afterwards, replacing whatever fromJSON parsed.
ChatEntry ChatLocalStore::entryFromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("an entry is not an object");
    const Date createdAt = dateMember(value, "createdAt");
    JSONObject object = *value.objectValue();
    object.set("createdAt", SyncJSON::time(createdAt));
    ChatEntry entry = ChatEntry::fromJSON(JSONValue(std::move(object)));
    entry.createdAt = createdAt;
    return entry;
}

JSONValue ChatLocalStore::Row::json() const
{
    return JSONValue::object({ { "id", id }, { "title", title }, { "updatedAt", updatedAt.secondsSinceReferenceDate() },
        { "pending", pending } });
}

ChatLocalStore::Row ChatLocalStore::Row::fromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("a row is not an object");
    // pending is a count of ids here, unlike the id list kept in snapshots and log records.
    auto pending = member(value, "pending").intValue();
    if (!pending)
        bad("\"pending\" is not an integer");
    return { stringMember(value, "id"), stringMember(value, "title"), dateMember(value, "updatedAt"), *pending };
}

JSONValue ChatLocalStore::Stored::json() const
{
    JSONObject object { { "id", id }, { "title", title }, { "updatedAt", updatedAt.secondsSinceReferenceDate() },
        { "entries", entriesJSON(entries) }, { "pending", stringsJSON(pending) } };
    if (generation)
        object.set("generation", *generation);
    return JSONValue(std::move(object));
}

ChatLocalStore::Stored ChatLocalStore::Stored::fromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("a snapshot is not an object");
    Stored stored { stringMember(value, "id"), stringMember(value, "title"), dateMember(value, "updatedAt"),
        entriesMember(value, "entries"), stringsMember(value, "pending"), std::nullopt };
    // generation is optional; a snapshot without one is returned as-is by load with no log replay
    // and no cache.
    if (const JSONValue* generation = value.find("generation")) {
        if (!generation->asString())
            bad("\"generation\" is not a text");
        stored.generation = *generation->asString();
    }
    return stored;
}

JSONValue ChatLocalStore::LogRecord::json() const
{
    return JSONValue::object({ { "generation", generation }, { "title", title },
        { "updatedAt", updatedAt.secondsSinceReferenceDate() }, { "added", entriesJSON(added) },
        { "pending", stringsJSON(pending) } });
}

ChatLocalStore::LogRecord ChatLocalStore::LogRecord::fromJSON(const JSONValue& value)
{
    if (!value.asObject())
        bad("a log record is not an object");
    return { stringMember(value, "generation"), stringMember(value, "title"), dateMember(value, "updatedAt"),
        entriesMember(value, "added"), stringsMember(value, "pending") };
}

// Allows 1 to 100 ASCII letters, digits and hyphens, so no slash or dot can reach a path; "../x"
// is rejected, while an upper-case UUID text passes.
bool ChatLocalStore::isFileName(std::string_view text)
{
    if (text.empty() || text.size() > 100)
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Each non-empty line is one record, so "\nA\nB" yields two records. An unparsable line stays as
// nullopt in its place so load can tell the log is not clean.
std::vector<std::optional<ChatLocalStore::LogRecord>> ChatLocalStore::splitLog(std::string_view text)
{
    std::vector<std::optional<LogRecord>> records;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            try {
                records.emplace_back(LogRecord::fromJSON(JSONValue::parse(piece)));
            } catch (const std::exception&) {
                records.emplace_back(std::nullopt);
            }
        }
        // After the last piece, start moves past the end of the text and the loop stops.
        start = end + 1;
    }
    return records;
}

// MARK: the store

ChatLocalStore::ChatLocalStore(fs::path folder, Reporter report)
    : m_folder(std::move(folder))
    , m_report(std::move(report))
{
    // Order matters: readIndex sets m_indexStamp and readMarks fills m_deleted, and reconcile
    // needs both to pick and skip files.
    m_rows = readIndex();
    readMarks();
    reconcile();
}

// A file that cannot be stat'ed gives the default stamp, which callers read as a size below zero.
// The modification time is in nanoseconds; 2 s and 5 ns gives 2000000005.
ChatLocalStore::FileStamp ChatLocalStore::stamp(const fs::path& path) const
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return { static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec };
}

// The ".corrupt" name no longer ends in ".json" or ".log", so index rebuilds and reconcile ignore
// it.
void ChatLocalStore::setAside(const fs::path& path)
{
    // Kept for a person to look at; the next save writes a good file in its place.
    std::error_code ignored;
    fs::rename(path, fs::path(path.string() + ".corrupt"), ignored);
}

// A missing index gives no rows; reconcile then finds every chat file unlisted and adds its row.
// The stamp is taken before the read, as load does for snapshots.
std::vector<ChatLocalStore::Row> ChatLocalStore::readIndex()
{
    const fs::path path = m_folder / "index.json";
    std::error_code error;
    if (!fs::exists(path, error))
        return {};
    try {
        m_indexStamp = stamp(path);
        std::string bytes = readFile(path);
        auto rows = decodeIndex(bytes);
        m_indexBytes = std::move(bytes);
        return rows;
    } catch (const std::exception& failure) {
        m_report("índice das conversas locais ilegível: " + describeError(failure));
    }
    // Only an unreadable index gets here; it is set aside under the lock and replaced by one
    // rebuilt from the chat files.
    FolderLock lock(*this);
    setAside(path);
    return rebuiltIndex();
}

std::vector<ChatLocalStore::Row> ChatLocalStore::rebuiltIndex()
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        // Requiring more than five characters skips a bare ".json"; ".marks" and ".log" files
        // never match.
        if (name.size() > 5 && name.ends_with(".json") && name != "index.json")
            names.push_back(std::move(name));
    }
    std::vector<Row> rows;
    for (const auto& name : names) {
        const std::string id = name.substr(0, name.size() - 5);
        // conversation() checks the id, replays any log and sets aside an unreadable snapshot, so
        // only readable chats get a row.
        if (auto stored = conversation(id))
            rows.push_back({ id, stored->title, stored->updatedAt, static_cast<std::int64_t>(stored->pending.size()) });
    }
    sortNewestFirst(rows);
    m_rows = rows;
    writeIndex();
    return rows;
}

// A crash between writing a chat's files and the index leaves the index
// behind them; a chat file newer than the index, or one the index lacks, is
// read again and its row put right.
void ChatLocalStore::reconcile()
{
    std::error_code error;
    if (!fs::is_directory(m_folder, error))
        return;
    std::unordered_set<std::string> listed;
    for (const auto& row : m_rows)
        listed.insert(row.id);
    // Without an index stamp the time is -1, so every chat file counts as newer than the index and
    // is read again.
    const std::int64_t indexTime = m_indexStamp.size >= 0 ? m_indexStamp.modified : -1;
    std::set<std::string> suspects;
    for (fs::directory_iterator it(m_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::string id;
        if (name.ends_with(".json") && name != "index.json")
            id = name.substr(0, name.size() - 5);
        else if (name.ends_with(".log"))
            id = name.substr(0, name.size() - 4);
        if (id.empty() || !isFileName(id) || m_deleted.contains(id))
            continue;
        // Using >= means a file written in the same clock tick as the index is still checked.
        if (!listed.contains(id) || stamp(it->path()).modified >= indexTime)
            suspects.insert(id);
    }
    std::vector<Row> fixed;
    for (const auto& id : suspects) {
        auto stored = conversation(id);
        if (!stored)
            continue;
        Row row { id, stored->title, stored->updatedAt, static_cast<std::int64_t>(stored->pending.size()) };
        auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.id == id; });
        // Only rows that differ are collected; when all rows match, nothing is locked or written.
        if (found == m_rows.end() || !(*found == row))
            fixed.push_back(std::move(row));
    }
    if (fixed.empty())
        return;
    FolderLock lock(*this);
    changeIndex([&](std::vector<Row>& rows) {
        for (const auto& row : fixed) {
            // An existing row for the id is replaced, so ids never repeat in the index.
            std::erase_if(rows, [&](const Row& r) { return r.id == row.id; });
            rows.push_back(row);
        }
        sortNewestFirst(rows);
    });
}

// An id with no row counts as zero pending.
std::int64_t ChatLocalStore::pending(const std::string& id) const
{
    for (const auto& row : m_rows) {
        if (row.id == id)
            return row.pending;
    }
    return 0;
}

std::optional<ChatLocalStore::Stored> ChatLocalStore::conversation(const std::string& id)
{
    // Tracking is on here, so an unreadable snapshot is renamed aside; load with tracking off only
    // drops the cache.
    return load(id, true);
}

std::optional<ChatLocalStore::Stored> ChatLocalStore::load(const std::string& id, bool tracking)
{
    if (!isFileName(id))
        return std::nullopt;
    const fs::path snapshotPath = m_folder / (id + ".json");
    // Taken before the read: a file replaced after it then reads as changed.
    const FileStamp snapshotStamp = stamp(snapshotPath);
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfPresent(snapshotPath);
    } catch (const std::exception& failure) {
        m_report("conversa local ilegível (" + id + "): " + describeError(failure));
        return std::nullopt;
    }
    // A missing snapshot means no chat, even if a log file for it exists.
    if (!bytes)
        return std::nullopt;
    Stored stored;
    try {
        stored = Stored::fromJSON(JSONValue::parse(*bytes));
    } catch (const std::exception& failure) {
        m_report("conversa local ilegível (" + id + "): " + describeError(failure));
        // Set aside rather than overwritten by the next save.
        FolderLock lock(*this);
        if (tracking)
            setAside(snapshotPath);
        m_saved.erase(id);
        return std::nullopt;
    }
    const auto snapshotBytes = static_cast<std::int64_t>(bytes->size());
    if (!stored.generation) {
        // No generation means no log can belong to it, so the cache is dropped and the next save
        // compacts.
        m_saved.erase(id);
        return stored;
    }
    bool clean = true;
    std::size_t applied = 0;
    std::int64_t logBytes = 0;
    std::optional<std::string> log;
    try {
        log = readFileIfPresent(m_folder / (id + ".log"));
    } catch (const std::exception&) {
    }
    if (log) {
        logBytes = static_cast<std::int64_t>(log->size());
        std::unordered_set<std::string> ids;
        for (const auto& entry : stored.entries)
            ids.insert(entry.id);
        for (auto& record : splitLog(*log)) {
            // A record from another generation, such as a log left over when a compaction could
            // not delete it, or an unreadable record, is skipped and marks the files unclean.
            if (!record || record->generation != *stored.generation) {
                clean = false;
                continue;
            }
            for (auto& entry : record->added) {
                // Entries already present by id are not added twice; title, time and pending take
                // the last valid record's values.
                if (ids.insert(entry.id).second)
                    stored.entries.push_back(std::move(entry));
            }
            stored.title = std::move(record->title);
            stored.updatedAt = record->updatedAt;
            stored.pending = std::move(record->pending);
            ++applied;
        }
    }
    // Only a clean replay is cached. For example, a snapshot of 3 entries plus 2 records adding
    // one each caches 5 entry ids and 2 log records; an unclean one leaves no cache, so the next
    // save rewrites everything.
    if (clean) {
        Saved saved { *stored.generation, stored.title, stored.updatedAt, {}, stored.pending, snapshotBytes, applied,
            logBytes, snapshotStamp };
        saved.entryIDs.reserve(stored.entries.size());
        for (const auto& entry : stored.entries)
            saved.entryIDs.push_back(entry.id);
        m_saved[id] = std::move(saved);
    } else {
        m_saved.erase(id);
    }
    return stored;
}

// What this store knows of a chat's files still holds when nobody else
// wrote them since (a second instance on the same folder).
bool ChatLocalStore::onDiskMatches(const std::string& id, const Saved& saved) const
{
    const FileStamp snapshot = stamp(m_folder / (id + ".json"));
    if (snapshot.size != saved.snapshotBytes || !(snapshot == saved.snapshot))
        return false;
    const FileStamp log = stamp(m_folder / (id + ".log"));
    return (log.size < 0 ? 0 : log.size) == saved.logBytes;
}

void ChatLocalStore::save(const std::string& id, const std::string& title, Date updatedAt,
    const std::vector<ChatEntry>& entries, const std::vector<std::string>& pending)
{
    // Deleted chats are never written again, even by a late save.
    if (!isFileName(id) || m_deleted.contains(id))
        return;
    if (!ensureFolder())
        return;
    FolderLock lock(*this);
    const Row row { id, title, updatedAt, static_cast<std::int64_t>(pending.size()) };
    auto found = m_saved.find(id);
    // Files changed by someone else make the cache stale, and dropping it forces a full compaction
    // below.
    if (found != m_saved.end() && !onDiskMatches(id, found->second)) {
        m_saved.erase(found);
        found = m_saved.end();
    }
    // Compaction is needed when nothing is cached or the list shrank, and the loop below also
    // requires each cached id at its position; removing or reordering an entry fails that check.
    if (found == m_saved.end() || entries.size() < found->second.entryIDs.size())
        return compact(id, title, updatedAt, entries, pending);
    const Saved& saved = found->second;
    for (std::size_t i = 0; i < saved.entryIDs.size(); ++i) {
        if (entries[i].id != saved.entryIDs[i])
            return compact(id, title, updatedAt, entries, pending);
    }
    // Nothing to write: only the index row is brought up to date if it differs.
    if (entries.size() == saved.entryIDs.size() && pending == saved.pending && title == saved.title
        && updatedAt == saved.updatedAt) {
        auto current = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.id == id; });
        if (current == m_rows.end() || !(*current == row))
            upsert(row);
        return;
    }
    // Appending goes on while records stay under maxLogRecords and the log stays smaller than the
    // larger of the snapshot size and minLogBytesLimit, so a large chat's log can grow to about
    // its snapshot's size. A title-only change appends a record with no added entries.
    if (saved.logRecords < maxLogRecords && saved.logBytes < std::max(saved.snapshotBytes, minLogBytesLimit)) {
        LogRecord record { saved.generation, title, updatedAt,
            std::vector<ChatEntry>(entries.begin() + static_cast<std::ptrdiff_t>(saved.entryIDs.size()), entries.end()),
            pending };
        if (append(record, id)) {
            upsert(row);
            return;
        }
    }
    // A failed append falls through to a full compaction.
    compact(id, title, updatedAt, entries, pending);
}

bool ChatLocalStore::append(const LogRecord& record, const std::string& id)
{
    auto found = m_saved.find(id);
    if (found == m_saved.end())
        return false;
    // The cache is taken out first, so every failure return below leaves no cache and the next
    // save compacts instead of appending onto a log of unknown state.
    Saved saved = std::move(found->second);
    m_saved.erase(found);
    std::string bytes;
    try {
        // The leading newline starts the record on its own line, so a torn earlier write damages
        // only that line, which splitLog reports as unreadable.
        bytes = "\n" + compactJSON(record.json());
    } catch (const std::exception& failure) {
        m_report("não gravou a conversa local: " + describeError(failure));
        return false;
    }
    const fs::path path = m_folder / (id + ".log");
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, fileMode));
    if (!fd.valid()) {
        m_report("não gravou a conversa local: " + std::string(std::strerror(errno)));
        return false;
    }
    std::string_view rest = bytes;
    // write may store fewer bytes than asked; the loop continues from the remainder and retries
    // after signal interruptions.
    while (!rest.empty()) {
        ssize_t written = ::write(fd.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_report("não gravou a conversa local: " + std::string(std::strerror(errno)));
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // A message the user sent must survive a power cut once it shows as sent.
    ::fdatasync(fd.get());
    // The cache now describes the snapshot plus this record, matching what load would replay.
    for (const auto& entry : record.added)
        saved.entryIDs.push_back(entry.id);
    saved.title = record.title;
    saved.updatedAt = record.updatedAt;
    saved.pending = record.pending;
    saved.logRecords += 1;
    saved.logBytes += static_cast<std::int64_t>(bytes.size());
    m_saved[id] = std::move(saved);
    return true;
}

void ChatLocalStore::compact(const std::string& id, const std::string& title, Date updatedAt,
    const std::vector<ChatEntry>& entries, const std::vector<std::string>& pending)
{
    m_saved.erase(id);
    // A new generation means any log records still on disk no longer match the snapshot and are
    // skipped on the next load.
    const std::string generation = UUID::random().upperText();
    Stored stored { id, title, updatedAt, entries, pending, generation };
    std::string bytes;
    try {
        bytes = compactJSON(stored.json());
    } catch (const std::exception& failure) {
        m_report("não gravou a conversa local: " + describeError(failure));
        return;
    }
    // The snapshot is replaced before the old log is removed; if a crash or a failed removal
    // leaves the log, its old generation keeps it out of the replay.
    auto written = write(bytes, m_folder / (id + ".json"));
    if (!written)
        return;
    std::error_code ignored;
    fs::remove(m_folder / (id + ".log"), ignored);
    // The stamp is taken after the write so onDiskMatches sees this very file as unchanged.
    Saved saved { generation, title, updatedAt, {}, pending, *written, 0, 0, stamp(m_folder / (id + ".json")) };
    saved.entryIDs.reserve(entries.size());
    for (const auto& entry : entries)
        saved.entryIDs.push_back(entry.id);
    m_saved[id] = std::move(saved);
    upsert({ id, title, updatedAt, static_cast<std::int64_t>(pending.size()) });
}

// Replaces the row with the same id and resorts; the caller holds the folder lock.
void ChatLocalStore::upsert(const Row& row)
{
    changeIndex([&](std::vector<Row>& rows) {
        std::erase_if(rows, [&](const Row& r) { return r.id == row.id; });
        rows.push_back(row);
        sortNewestFirst(rows);
    });
}

// Index changes are made to the index as it is on disk now: another process
// may have written rows this one has not seen. The bytes are compared, not the
// file's stamp: a reused inode with the same size within one clock tick would
// look unchanged. The caller holds the lock.
void ChatLocalStore::changeIndex(const std::function<void(std::vector<Row>&)>& change)
{
    try {
        if (auto bytes = readFileIfPresent(m_folder / "index.json"); bytes && *bytes != m_indexBytes) {
            m_rows = decodeIndex(*bytes);
            m_indexBytes = std::move(*bytes);
        }
    } catch (const std::exception&) {
        // Our own rows are the best there is; they replace the bad file.
    }
    change(m_rows);
    writeIndex();
}

void ChatLocalStore::writeIndex()
{
    JSONValue::Array array;
    array.reserve(m_rows.size());
    for (const auto& row : m_rows)
        array.push_back(row.json());
    const fs::path path = m_folder / "index.json";
    std::string bytes = compactJSON(JSONValue(std::move(array)));
    // The stamp and bytes are updated only after a successful write, so the next changeIndex sees
    // this process's own file as unchanged.
    if (write(bytes, path)) {
        m_indexStamp = stamp(path);
        m_indexBytes = std::move(bytes);
    }
}

bool ChatLocalStore::ensureFolder()
{
    std::error_code error;
    // An existing folder keeps its permissions; only a newly created one is restricted.
    if (fs::exists(m_folder, error))
        return true;
    fs::create_directories(m_folder, error);
    if (error) {
        m_report("não gravou a conversa local: " + error.message());
        return false;
    }
    ::chmod(m_folder.c_str(), folderMode);
    return true;
}

std::optional<std::int64_t> ChatLocalStore::write(const std::string& bytes, const fs::path& path)
{
    if (!ensureFolder())
        return std::nullopt;
    try {
        writeFileAtomically(path, bytes, fileMode);
    } catch (const std::exception& failure) {
        m_report("não gravou a conversa local: " + describeError(failure));
        return std::nullopt;
    }
    // The byte count becomes snapshotBytes in the cache and feeds the log size limit in save.
    return static_cast<std::int64_t>(bytes.size());
}

void ChatLocalStore::note(const ChatSummary& summary)
{
    if (!isFileName(summary.id) || m_deleted.contains(summary.id))
        return;
    // The pending count is taken from the existing row, since a summary carries none.
    const Row row { summary.id, summary.title, summary.updatedAt, pending(summary.id) };
    auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.id == summary.id; });
    // An identical row returns early without creating the folder or taking the lock.
    if (found != m_rows.end() && *found == row)
        return;
    if (!ensureFolder())
        return;
    FolderLock lock(*this);
    upsert(row);
}

void ChatLocalStore::rename(const std::string& id, const std::string& title)
{
    // A readable chat is retitled through save, normally as one appended log record; otherwise
    // only an existing index row is retitled, and an unknown id changes nothing.
    if (auto stored = conversation(id)) {
        std::vector<std::string> pending = stored->pending;
        save(id, title, stored->updatedAt, stored->entries, pending);
        return;
    }
    auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.id == id; });
    if (found == m_rows.end())
        return;
    Row row = *found;
    row.title = title;
    if (!ensureFolder())
        return;
    FolderLock lock(*this);
    upsert(row);
}

void ChatLocalStore::remove(const std::string& id)
{
    if (!ensureFolder())
        return;
    FolderLock lock(*this);
    // An invalid id touches no files, but its cache entry and index row are still removed. No
    // delete mark is written here; markDeleted does that.
    if (isFileName(id)) {
        std::error_code ignored;
        fs::remove(m_folder / (id + ".json"), ignored);
        fs::remove(m_folder / (id + ".log"), ignored);
    }
    m_saved.erase(id);
    changeIndex([&](std::vector<Row>& rows) { std::erase_if(rows, [&](const Row& r) { return r.id == id; }); });
}

// MARK: delete marks and retry schedules

void ChatLocalStore::readMarks()
{
    readMarks(m_deleted, m_retries);
}

// Adds to the given maps without clearing them; a missing or unreadable file leaves them as they
// were, a delete mark whose value is not a boolean counts as not owed, and a schedule lacking a
// number for at or delay is skipped.
void ChatLocalStore::readMarks(std::map<std::string, bool>& deletedMarks, std::map<std::string, RetrySchedule>& retryMarks)
{
    std::optional<std::string> text;
    try {
        text = readFileIfPresent(m_folder / marksName);
    } catch (const std::exception&) {
    }
    if (!text)
        return;
    try {
        JSONValue value = JSONValue::parse(*text);
        if (const JSONValue* deleted = value.find("deleted"); deleted && deleted->asObject()) {
            for (const auto& [id, owed] : *deleted->asObject())
                deletedMarks[id] = owed.boolValue().value_or(false);
        }
        if (const JSONValue* retries = value.find("retries"); retries && retries->asObject()) {
            for (const auto& [id, schedule] : *retries->asObject()) {
                auto at = schedule["at"] ? schedule["at"]->doubleValue() : std::nullopt;
                auto delay = schedule["delay"] ? schedule["delay"]->doubleValue() : std::nullopt;
                if (at && delay)
                    retryMarks[id] = { Date::fromSecondsSinceReferenceDate(*at), *delay };
            }
        }
    } catch (const std::exception& failure) {
        m_report("marcas das conversas locais ilegíveis: " + describeError(failure));
    }
}

void ChatLocalStore::writeMarks()
{
    if (!ensureFolder())
        return;
    FolderLock lock(*this);
    // Another instance may have deleted chats since: its marks are kept, as a
    // delete is never undone. (A retry schedule it kept is only lost, which at
    // worst makes a retry come early.)
    std::map<std::string, bool> theirDeletes;
    std::map<std::string, RetrySchedule> theirRetries;
    readMarks(theirDeletes, theirRetries);
    // try_emplace keeps this process's value when both sides mark the same id.
    for (const auto& item : theirDeletes)
        m_deleted.try_emplace(item.first, item.second);
    JSONObject deleted;
    for (const auto& [id, owed] : m_deleted)
        deleted.set(id, owed);
    JSONObject retries;
    for (const auto& [id, schedule] : m_retries)
        retries.set(id, JSONValue::object({ { "at", schedule.at.secondsSinceReferenceDate() }, { "delay", schedule.delay } }));
    const JSONValue value = JSONValue::object({ { "deleted", JSONValue(std::move(deleted)) }, { "retries", JSONValue(std::move(retries)) } });
    // The whole file is rewritten from the merged maps; a failure is only reported.
    write(compactJSON(value), m_folder / marksName);
}

void ChatLocalStore::markDeleted(const std::string& id, bool laneOwed)
{
    auto found = m_deleted.find(id);
    // Writing happens only when the mark is new or its owed flag changes.
    if (found != m_deleted.end() && found->second == laneOwed)
        return;
    m_deleted[id] = laneOwed;
    // A deleted chat needs no retry schedule, so it is dropped with the same write.
    m_retries.erase(id);
    writeMarks();
}

std::vector<std::string> ChatLocalStore::owedLaneDeletes() const
{
    std::vector<std::string> ids;
    // The map is ordered by key, so ids come out sorted.
    for (const auto& [id, owed] : m_deleted) {
        if (owed)
            ids.push_back(id);
    }
    return ids;
}

std::optional<ChatLocalStore::RetrySchedule> ChatLocalStore::retrySchedule(const std::string& id) const
{
    auto found = m_retries.find(id);
    if (found == m_retries.end())
        return std::nullopt;
    return found->second;
}

void ChatLocalStore::setRetrySchedule(const std::string& id, std::optional<RetrySchedule> schedule)
{
    auto found = m_retries.find(id);
    if (!schedule) {
        if (found == m_retries.end())
            return;
        m_retries.erase(found);
    } else {
        // An unchanged schedule, or removing one that is absent, returns before the marks file is
        // rewritten.
        if (found != m_retries.end() && found->second == *schedule)
            return;
        m_retries[id] = *schedule;
    }
    writeMarks();
}

} // namespace zephra

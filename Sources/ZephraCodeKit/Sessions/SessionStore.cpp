#include "ZephraCodeKit/Sessions/SessionStore.h"

#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraCodeKit/Sessions/SessionLineDecoder.h"
#include "ZephraCodeKit/Sessions/SessionManagementError.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/ConversationText.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/FileDescriptor.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace fs = std::filesystem;

namespace {

using Entry = SessionLineEntry;

// What every message line this store writes ends with (keys are sorted and
// "type" sorts last).
constexpr std::string_view messageLineEnding = "\"type\":\"message\"}";
constexpr std::size_t readBlockSize = 1 << 20;
// A long session is read in larger blocks whose lines are decoded by up to
// four threads.
constexpr std::size_t loadBlockSize = 8 << 20;
constexpr std::size_t parallelDecodeBytes = 1 << 20;
constexpr std::size_t maxDecodeThreads = 4;

// Foundation's earliest representable date (0001-01-01), for files whose
// modification date cannot be read.
constexpr Date distantPast = Date::fromSecondsSinceReferenceDate(-63114076800.0);

std::mutex& writeLock()
{
    static std::mutex lock;
    return lock;
}

[[noreturn]] void throwErrno(int error, const std::string& what, const fs::path& path)
{
    throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

void fsyncFolder(const fs::path& folder)
{
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid())
        ::fsync(fd.get());
}

// The session file opened for update and locked against writers of every
// process. A rewrite replaces the file by a rename, so a writer that waited
// on the old file checks it still is the one at the path and tries again
// otherwise. The lock goes with the descriptor.
struct LockedFile {
    FileDescriptor fd;
    bool created = false;
};

std::optional<LockedFile> openLocked(const fs::path& path, bool create)
{
    for (;;) {
        LockedFile file;
        file.fd = FileDescriptor(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (!file.fd.valid()) {
            if (errno != ENOENT)
                throwErrno(errno, "cannot open", path);
            if (!create)
                return std::nullopt;
            file.fd = FileDescriptor(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (!file.fd.valid()) {
                if (errno == EEXIST)
                    continue;
                throwErrno(errno, "cannot create", path);
            }
            file.created = true;
        }
        while (::flock(file.fd.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                throwErrno(errno, "cannot lock", path);
        }
        struct stat opened {};
        struct stat current {};
        if (::fstat(file.fd.get(), &opened) != 0)
            throwErrno(errno, "cannot read the status of", path);
        if (::stat(path.c_str(), &current) == 0 && current.st_dev == opened.st_dev && current.st_ino == opened.st_ino)
            return file;
    }
}

void writeAll(int fd, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throwErrno(errno, "cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Calls `onLines` with the pieces of the file between line feeds, a block at
// a time, the last piece included (empty when the file ends with a line
// feed). The pieces stay valid during the call only. False when a read fails.
template<typename OnLines>
bool forEachLineBatch(int fd, std::size_t blockSize, OnLines&& onLines)
{
    // Sized to the file when it is small: the list reads many small files.
    if (struct stat info {}; ::fstat(fd, &info) == 0 && info.st_size >= 0)
        blockSize = std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096, blockSize);
    // Every line handed on has readable bytes after it, for the line decoder.
    auto buffer = std::make_unique_for_overwrite<char[]>(blockSize + sessionLinePadding);
    std::string carry;
    std::string joined;
    std::vector<std::string_view> lines;
    for (;;) {
        ssize_t count = ::read(fd, buffer.get(), blockSize);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            break;
        std::string_view block(buffer.get(), static_cast<std::size_t>(count));
        lines.clear();
        for (;;) {
            const void* found = std::memchr(block.data(), '\n', block.size());
            if (!found)
                break;
            auto length = static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
            if (carry.empty()) {
                lines.push_back(block.substr(0, length));
            } else {
                // Only the first line of a block can continue the last one.
                joined.clear();
                joined.reserve(carry.size() + length + sessionLinePadding);
                joined.append(carry);
                joined.append(block.substr(0, length));
                carry.clear();
                lines.push_back(joined);
            }
            block.remove_prefix(length + 1);
        }
        carry.append(block);
        if (!lines.empty())
            onLines(lines);
    }
    carry.reserve(carry.size() + sessionLinePadding);
    lines.assign(1, std::string_view(carry));
    onLines(lines);
    return true;
}

template<typename OnLine>
bool forEachLine(int fd, OnLine&& onLine)
{
    return forEachLineBatch(fd, readBlockSize, [&](const std::vector<std::string_view>& lines) {
        for (std::string_view line : lines)
            onLine(line);
    });
}

std::optional<JSONValue> parseLine(std::string_view line)
{
    try {
        return JSONValue::parse(line);
    } catch (const JSONError&) {
    }
    // The file is read as UTF-8 with invalid bytes replaced, so a line with a
    // stray byte inside a string still reads.
    if (utf8::isValid(line))
        return std::nullopt;
    try {
        return JSONValue::parse(utf8::decodeLossy(line));
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

SessionFileStamp stampOf(const struct stat& info)
{
    auto nanoseconds = [](const timespec& time) { return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; };
    return SessionFileStamp { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim) };
}

Date modificationDate(const struct stat& info)
{
    return Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

bool isSessionFileName(const std::string& name)
{
    return !name.starts_with('.') && fs::path(name).extension() == ".jsonl";
}

void writeSortedBlock(JSONWriter& writer, const ContentBlock& block)
{
    writer.beginObject();
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        writer.key("text").string(text->text);
        writer.key("type").string("text");
    } else if (const auto* toolUse = std::get_if<ToolUseBlock>(&block)) {
        writer.key("id").string(toolUse->id);
        writer.key("input").value(toolUse->input);
        writer.key("name").string(toolUse->name);
        writer.key("type").string("tool_use");
    } else if (const auto* toolResult = std::get_if<ToolResultBlock>(&block)) {
        writer.key("content").string(toolResult->content);
        writer.key("is_error").boolean(toolResult->isError);
        writer.key("tool_use_id").string(toolResult->toolUseId);
        writer.key("type").string("tool_result");
    }
    writer.endObject();
}

void writeSortedMessage(JSONWriter& writer, const Message& message)
{
    writer.beginObject();
    writer.key("content").beginArray();
    for (const ContentBlock& block : message.content)
        writeSortedBlock(writer, block);
    writer.endArray();
    writer.key("role").string(toText(message.role));
    if (message.signature)
        writer.key("signature").string(*message.signature);
    writer.endObject();
}

// A line read as an entry; absent when it is not one. The line must be
// followed by `sessionLinePadding` readable bytes.
std::optional<Entry> decodeEntry(std::string_view line)
{
    if (auto entry = decodeSessionLine(line))
        return entry;
    auto value = parseLine(line);
    if (!value)
        return std::nullopt;
    const JSONObject* object = value->asObject();
    if (!object)
        return std::nullopt;
    const JSONValue* type = object->find("type");
    const JSONValue* timestamp = object->find("timestamp");
    if (!type || !type->asString() || !timestamp || !timestamp->asString())
        return std::nullopt;
    Entry entry { *type->asString(), *timestamp->asString(), std::nullopt, std::nullopt };
    if (const JSONValue* message = object->find("message"); message && !message->isNull()) {
        try {
            entry.message = Message::fromJSON(*message);
        } catch (const MessageDecodingError&) {
            return std::nullopt;
        }
    }
    if (const JSONValue* title = object->find("title"); title && !title->isNull()) {
        if (!title->asString())
            return std::nullopt;
        entry.title = *title->asString();
    }
    return entry;
}

// One line: compact, keys sorted, "/" as it is, followed by "\n".
std::string encodedLine(std::string_view type, std::string_view timestamp, const Message* message,
    const std::optional<std::string>& title)
{
    JSONWriter writer(JSONWriteOptions { .sortedKeys = true, .escapeSlashes = false, .pretty = false });
    writer.beginObject();
    if (message) {
        writer.key("message");
        writeSortedMessage(writer, *message);
    }
    writer.key("timestamp").string(timestamp);
    if (title)
        writer.key("title").string(*title);
    writer.key("type").string(type);
    writer.endObject();
    std::string line = writer.take();
    line += '\n';
    return line;
}

// Decodes a block's lines, on several threads when there is much to read;
// `entries[i]` is line i's entry (absent for an empty or unreadable line).
void decodeLines(const std::vector<std::string_view>& lines, std::vector<std::optional<Entry>>& entries)
{
    entries.clear();
    entries.resize(lines.size());
    auto decodeRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (!lines[i].empty())
                entries[i] = decodeEntry(lines[i]);
        }
    };
    std::size_t bytes = 0;
    for (std::string_view line : lines)
        bytes += line.size();
    std::size_t workers = std::min<std::size_t>(maxDecodeThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (bytes < parallelDecodeBytes || lines.size() < 2 * workers) {
        decodeRange(0, lines.size());
        return;
    }
    TaskScope scope;
    std::size_t per = (lines.size() + workers - 1) / workers;
    for (std::size_t begin = 0; begin < lines.size(); begin += per)
        scope.spawn([&, begin] { decodeRange(begin, std::min(begin + per, lines.size())); });
    scope.wait();
}

// Folds lines into what the list shows of a session.
class PeekBuilder {
public:
    void line(std::string_view piece)
    {
        if (piece.empty())
            return;
        if (m_peek.firstUser && piece.ends_with(messageLineEnding)) {
            ++m_peek.messageCount;
            return;
        }
        auto entry = decodeEntry(piece);
        if (!entry)
            return;
        if (entry->type == "message" && entry->message) {
            ++m_peek.messageCount;
            if (!m_peek.firstUser && entry->message->role == Role::user)
                m_peek.firstUser = std::move(entry->message);
        } else if (entry->type == "title") {
            m_peek.title = std::move(entry->title);
        }
    }
    SessionStore::Peek take() { return std::move(m_peek); }

private:
    SessionStore::Peek m_peek;
};

} // namespace

SessionStore::StoreError::StoreError(Kind kind, std::string id)
    : std::runtime_error("Essa sessão não existe mais.")
    , m_kind(kind)
    , m_id(std::move(id))
{
}

SessionStore::StoreError SessionStore::StoreError::notFound(std::string id) { return StoreError(Kind::notFound, std::move(id)); }

std::string SessionStore::StoreError::userMessage() const { return what(); }

SessionStore::SessionStore(const fs::path& root, const fs::path& projectPath, Clock clock, UUIDSource uuids)
    : m_directory(root / folderName(projectPath))
    , m_clock(std::move(clock))
    , m_uuids(std::move(uuids))
{
}

std::string SessionStore::folderName(const fs::path& projectPath)
{
    std::string path = utf8::decodeLossy(CheckpointStore::standardised(projectPath));
    std::string name;
    name.reserve(path.size());
    for (char c : path) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // the rest of a code point already written as "-"
        bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-';
        name += kept ? c : '-';
    }
    return name;
}

bool SessionStore::isValidID(std::string_view id)
{
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos
        && id.find('\0') == std::string_view::npos;
}

std::string SessionStore::create() const { return m_uuids().lowerText(); }

fs::path SessionStore::fileURL(std::string_view id) const
{
    if (!isValidID(id))
        throw SessionManagementError(SessionManagementError::Kind::invalidID);
    return m_directory / (std::string(id) + ".jsonl");
}

LoadedSession SessionStore::load(std::string_view id) const
{
    return read(id, true);
}

LoadedSession SessionStore::read(std::string_view id, bool keepingMessages) const
{
    auto path = fileURL(id);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid())
        throw StoreError::notFound(std::string(id));
    LoadedSession session;
    // Taken before reading, so that a write during the read shows as a change.
    if (struct stat info {}; ::fstat(fd.get(), &info) == 0)
        session.stamp = stampOf(info);
    std::size_t number = 0;
    std::vector<std::optional<Entry>> entries;
    bool complete = forEachLineBatch(fd.get(), loadBlockSize, [&](const std::vector<std::string_view>& lines) {
        decodeLines(lines, entries);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ++number;
            if (lines[i].empty())
                continue;
            auto& entry = entries[i];
            if (!entry) {
                session.diagnostics.push_back("line " + std::to_string(number) + ": invalid entry skipped");
                continue;
            }
            if (entry->type == "message") {
                if (entry->message && keepingMessages)
                    session.messages.push_back(std::move(*entry->message));
            } else if (entry->type == "title") {
                session.title = std::move(entry->title);
            }
        }
    });
    if (!complete)
        throw StoreError::notFound(std::string(id));
    return session;
}

void SessionStore::write(std::string buffer, std::string_view id)
{
    auto path = fileURL(id);

    std::lock_guard guard(writeLock());
    fs::create_directories(m_directory);
    auto file = openLocked(path, true);
    int fd = file->fd.get();
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throwErrno(errno, "cannot read the status of", path);
    if (info.st_size > 0) {
        char last = 0;
        ssize_t count;
        do {
            count = ::pread(fd, &last, 1, info.st_size - 1);
        } while (count < 0 && errno == EINTR);
        // A line cut short by an earlier failure keeps a line of its own.
        if (count != 1 || last != '\n')
            buffer.insert(buffer.begin(), '\n');
    }
    if (::lseek(fd, 0, SEEK_END) < 0)
        throwErrno(errno, "cannot seek in", path);
    writeAll(fd, buffer, path);
    if (::fdatasync(fd) != 0)
        throwErrno(errno, "cannot write", path);
    if (file->created)
        fsyncFolder(m_directory);
}

void SessionStore::append(const std::vector<Message>& messages, std::string_view id)
{
    std::string timestamp = formatISO8601(m_clock());
    std::string lines;
    for (const Message& message : messages)
        lines += encodedLine("message", timestamp, &message, std::nullopt);
    write(std::move(lines), id);
}

void SessionStore::rename(std::string_view id, std::string_view title)
{
    write(encodedLine("title", formatISO8601(m_clock()), nullptr, std::string(title)), id);
}

std::vector<std::string> SessionStore::rewrite(std::string_view id, const std::vector<Message>& messages)
{
    return rewrite(id, messages, LoadedSession {});
}

std::vector<std::string> SessionStore::rewrite(std::string_view id, const std::vector<Message>& messages, const LoadedSession& loaded)
{
    auto path = fileURL(id);
    std::lock_guard guard(writeLock());
    auto file = openLocked(path, false);
    if (!file)
        throw StoreError::notFound(std::string(id));
    struct stat info {};
    if (::fstat(file->fd.get(), &info) != 0)
        throwErrno(errno, "cannot read the status of", path);
    // Reading a long session again costs seconds; a file that any writer
    // touched since the caller's load is read again.
    std::optional<std::string> title;
    std::size_t unreadable = 0;
    if (loaded.stamp.size >= 0 && loaded.stamp == stampOf(info)) {
        title = loaded.title;
        unreadable = loaded.diagnostics.size();
    } else {
        // Only the title and what did not read: the caller holds the messages
        // already, so a second copy of a long history is never kept.
        LoadedSession current = read(id, false);
        title = std::move(current.title);
        unreadable = current.diagnostics.size();
    }

    std::vector<std::string> diagnostics;
    if (unreadable > 0) {
        auto aside = m_directory / (std::string(id) + ".jsonl.damaged-" + m_uuids().upperText());
        std::error_code error;
        fs::create_hard_link(path, aside, error);
        if (error)
            fs::copy_file(path, aside, error);
        if (error) {
            diagnostics.push_back("session " + std::string(id) + ": " + std::to_string(unreadable)
                + " unreadable line(s) dropped by a rewrite; the old file could not be kept (" + error.message() + ")");
        } else {
            diagnostics.push_back("session " + std::string(id) + ": " + std::to_string(unreadable)
                + " unreadable line(s) dropped by a rewrite; the old file was kept as " + aside.filename().string());
        }
    }

    std::string timestamp = formatISO8601(m_clock());
    // Line by line: the text of a long session is never held whole.
    writeFileAtomically(path, [&](const AtomicWriteSink& sink) {
        if (title)
            sink(encodedLine("title", timestamp, nullptr, title));
        for (const Message& message : messages)
            sink(encodedLine("message", timestamp, &message, std::nullopt));
    });
    return diagnostics;
}

void SessionStore::deleteSession(std::string_view id)
{
    auto path = fileURL(id);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT)
            throw StoreError::notFound(std::string(id));
        throwErrno(errno, "cannot remove", path);
    }
}

SessionStore::Peek SessionStore::peek(std::string_view given)
{
    // The line decoder reads a little past each line.
    std::string padded;
    padded.reserve(given.size() + sessionLinePadding);
    padded.assign(given);
    std::string_view bytes = padded;
    PeekBuilder builder;
    for (;;) {
        auto end = bytes.find('\n');
        builder.line(bytes.substr(0, end));
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
    }
    return builder.take();
}

std::string SessionStore::derivedTitle(const std::optional<Message>& firstUser)
{
    std::string text = firstUser ? firstUser->text() : std::string();
    if (auto name = ConversationText::invokedSkillName(text)) {
        std::string_view skill = *name;
        std::string_view last;
        for (std::size_t start = 0; start <= skill.size();) {
            auto colon = std::min(skill.find(':', start), skill.size());
            if (colon > start)
                last = skill.substr(start, colon - start);
            start = colon + 1;
        }
        return std::string(last.empty() ? skill : last);
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::string_view trimmed = text::trimmingSpacesAndTabs(text);
    if (trimmed.empty())
        return "(untitled)";
    return std::string(text::graphemePrefix(trimmed, 80));
}

std::vector<SessionSummary> SessionStore::list() const
{
    std::error_code error;
    if (!fs::exists(m_directory, error))
        return {};
    std::vector<SessionSummary> summaries;
    for (const fs::directory_entry& item : fs::directory_iterator(m_directory)) {
        std::string name = item.path().filename().string();
        if (!isSessionFileName(name))
            continue;
        FileDescriptor fd(::open(item.path().c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            continue;
        PeekBuilder builder;
        if (!forEachLine(fd.get(), [&](std::string_view line) { builder.line(line); }))
            continue;
        Peek peeked = builder.take();
        struct stat info {};
        Date modified = ::fstat(fd.get(), &info) == 0 ? modificationDate(info) : distantPast;
        std::string title = peeked.title ? *peeked.title : derivedTitle(peeked.firstUser);
        summaries.push_back(SessionSummary { fs::path(name).stem().string(), std::move(title), peeked.messageCount, modified });
    }
    std::stable_sort(summaries.begin(), summaries.end(),
        [](const SessionSummary& a, const SessionSummary& b) { return a.modified > b.modified; });
    return summaries;
}

std::optional<std::string> SessionStore::latestID() const
{
    std::error_code error;
    fs::directory_iterator items(m_directory, error);
    if (error)
        return std::nullopt;
    std::optional<std::string> latest;
    Date latestDate;
    for (const fs::directory_entry& item : items) {
        std::string name = item.path().filename().string();
        if (!isSessionFileName(name))
            continue;
        struct stat info {};
        Date modified = ::stat(item.path().c_str(), &info) == 0 ? modificationDate(info) : distantPast;
        if (!latest || modified > latestDate) {
            latest = fs::path(name).stem().string();
            latestDate = modified;
        }
    }
    return latest;
}

std::string SessionStore::fork(std::string_view id, std::size_t keepingFirst)
{
    LoadedSession loaded = load(id);
    std::string newID = create();
    std::size_t count = std::min(keepingFirst, loaded.messages.size());
    std::vector<Message> kept(std::make_move_iterator(loaded.messages.begin()),
        std::make_move_iterator(loaded.messages.begin() + static_cast<std::ptrdiff_t>(count)));
    append(kept, newID);
    return newID;
}

} // namespace zephra

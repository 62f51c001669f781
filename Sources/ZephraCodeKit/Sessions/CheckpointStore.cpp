#include "ZephraCodeKit/Sessions/CheckpointStore.h"

#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/UTF8.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace zephra {

namespace fs = std::filesystem;

CheckpointStore::CheckpointError::CheckpointError(Kind kind, std::int64_t id, std::string path,
    const std::string& description)
    : std::runtime_error(description)
    , m_kind(kind)
    , m_id(id)
    , m_path(std::move(path))
{
}

CheckpointStore::CheckpointError CheckpointStore::CheckpointError::unknown(std::int64_t id)
{
    return CheckpointError(Kind::unknown, id, {}, "no checkpoint with id " + std::to_string(id));
}

CheckpointStore::CheckpointError CheckpointStore::CheckpointError::missingPreImage(std::string path)
{
    auto description = "the saved copy of " + path + " is missing";
    return CheckpointError(Kind::missingPreImage, 0, std::move(path), description);
}

namespace {

constexpr std::uint32_t privateFileMode = 0600;

JSONValue encodeSnapshot(const CheckpointStore::Snapshot& snapshot)
{
    JSONObject object;
    if (snapshot.after)
        object.set("after", *snapshot.after);
    if (snapshot.blob)
        object.set("blob", *snapshot.blob);
    if (snapshot.mode)
        object.set("mode", *snapshot.mode);
    object.set("path", snapshot.path);
    // JSON text cannot hold a name that is not UTF-8; its exact bytes ride
    // beside the readable form so a rewind after reopening finds the file.
    if (!utf8::isValid(snapshot.path))
        object.set("pathBytes", base64::encode(snapshot.path));
    return object;
}

JSONValue encodeRecord(const CheckpointStore::Record& record)
{
    JSONValue::Array snapshots;
    for (auto& snapshot : record.snapshots)
        snapshots.push_back(encodeSnapshot(snapshot));
    JSONObject object;
    object.set("created", formatISO8601(record.created));
    object.set("id", record.id);
    object.set("label", record.label);
    if (record.messageCount)
        object.set("messageCount", *record.messageCount);
    object.set("snapshots", std::move(snapshots));
    return object;
}

struct ManifestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const JSONValue& required(const JSONValue& object, std::string_view key)
{
    auto* value = object.find(key);
    if (!value || value->isNull())
        throw ManifestError("missing " + std::string(key));
    return *value;
}

std::string requiredString(const JSONValue& object, std::string_view key)
{
    auto* text = required(object, key).asString();
    if (!text)
        throw ManifestError(std::string(key) + " is not a string");
    return *text;
}

std::int64_t integer(const JSONValue& value, std::string_view key)
{
    auto number = value.doubleValue();
    if (!number || *number != static_cast<double>(static_cast<std::int64_t>(*number)))
        throw ManifestError(std::string(key) + " is not an integer");
    return static_cast<std::int64_t>(*number);
}

template<typename T>
std::optional<T> optionalMember(const JSONValue& object, std::string_view key, T (*read)(const JSONValue&, std::string_view))
{
    auto* value = object.find(key);
    if (!value || value->isNull())
        return std::nullopt;
    return read(*value, key);
}

std::string stringOf(const JSONValue& value, std::string_view key)
{
    if (auto* text = value.asString())
        return *text;
    throw ManifestError(std::string(key) + " is not a string");
}

std::uint32_t modeOf(const JSONValue& value, std::string_view key)
{
    return static_cast<std::uint32_t>(integer(value, key));
}

std::vector<CheckpointStore::Record> decodeManifest(const std::string& text)
{
    auto root = JSONValue::parse(text);
    auto* checkpoints = required(root, "checkpoints").asArray();
    if (!checkpoints)
        throw ManifestError("checkpoints is not a list");
    std::vector<CheckpointStore::Record> records;
    for (auto& item : *checkpoints) {
        CheckpointStore::Record record;
        record.id = integer(required(item, "id"), "id");
        record.label = requiredString(item, "label");
        auto created = parseISO8601(requiredString(item, "created"), ISO8601Fraction::forbidden);
        if (!created)
            throw ManifestError("created is not a date");
        record.created = *created;
        record.messageCount = optionalMember<std::int64_t>(item, "messageCount", integer);
        auto* snapshots = required(item, "snapshots").asArray();
        if (!snapshots)
            throw ManifestError("snapshots is not a list");
        for (auto& entry : *snapshots) {
            CheckpointStore::Snapshot snapshot;
            snapshot.path = requiredString(entry, "path");
            if (auto bytes = optionalMember<std::string>(entry, "pathBytes", stringOf)) {
                auto decoded = base64::decode(*bytes);
                if (!decoded)
                    throw ManifestError("pathBytes is not Base64");
                snapshot.path = std::move(*decoded);
            }
            snapshot.blob = optionalMember<std::string>(entry, "blob", stringOf);
            snapshot.after = optionalMember<std::string>(entry, "after", stringOf);
            snapshot.mode = optionalMember<std::uint32_t>(entry, "mode", modeOf);
            record.snapshots.push_back(std::move(snapshot));
        }
        records.push_back(std::move(record));
    }
    return records;
}

bool somethingAt(const fs::path& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}

CheckpointStore::CheckpointStore(fs::path directory, Clock clock, UUIDSource uuids)
    : m_directory(std::move(directory))
    , m_clock(std::move(clock))
    , m_uuids(std::move(uuids))
{
}

std::shared_ptr<CheckpointStore> CheckpointStore::open(const fs::path& directory, Clock clock, UUIDSource uuids)
{
    fs::create_directories(directory / "blobs");
    std::shared_ptr<CheckpointStore> store(new CheckpointStore(directory, std::move(clock), std::move(uuids)));
    auto manifest = directory / "manifest.json";
    std::optional<std::string> text;
    try {
        text = readFileIfPresent(manifest);
    } catch (const std::system_error&) {
    }
    if (text) {
        try {
            store->m_records = decodeManifest(*text);
        } catch (const std::exception&) {
            std::error_code ignored;
            fs::rename(manifest, directory / ("manifest.damaged-" + store->m_uuids().upperText() + ".json"), ignored);
            store->m_records.clear();
        }
    }
    return store;
}

std::string CheckpointStore::standardised(const fs::path& path)
{
    return HostPath::normalized((path.is_absolute() ? path : fs::current_path() / path).string());
}

std::string CheckpointStore::digest(const fs::path& path)
{
    try {
        auto bytes = readFileIfPresent(path);
        if (!bytes)
            return "absent";
        return SHA256::hexHash(*bytes);
    } catch (const std::system_error&) {
        return "absent";
    }
}

std::int64_t CheckpointStore::begin(std::string label, std::optional<std::int64_t> messageCount)
{
    std::lock_guard lock(m_mutex);
    auto id = beginLocked(std::move(label), messageCount);
    try {
        save();
    } catch (const std::exception&) {
        // The next tracked change saves again; the turn must not fail for this.
    }
    return id;
}

std::int64_t CheckpointStore::beginLocked(std::string label, std::optional<std::int64_t> messageCount)
{
    std::int64_t id = m_records.empty() ? 1 : m_records.back().id + 1;
    m_records.push_back(Record { id, std::move(label), m_clock(), {}, messageCount });
    return id;
}

void CheckpointStore::track(const fs::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_records.empty())
        beginLocked("(implicit)", std::nullopt);
    auto standard = standardised(path);
    auto& record = m_records.back();
    for (auto& snapshot : record.snapshots) {
        if (snapshot.path == standard)
            return;
    }
    Snapshot snapshot { standard, std::nullopt, std::nullopt, std::nullopt };
    if (auto bytes = readFileIfPresent(standard)) {
        auto blob = m_uuids().upperText();
        writeFileAtomically(blobPath(blob), *bytes, privateFileMode);
        snapshot.blob = std::move(blob);
    }
    struct stat info {};
    if (::stat(standard.c_str(), &info) == 0)
        snapshot.mode = info.st_mode & 07777;
    record.snapshots.push_back(std::move(snapshot));
    try {
        save();
    } catch (...) {
        // Not recorded unless saved: the tool will not write the file.
        if (auto& blob = record.snapshots.back().blob) {
            std::error_code ignored;
            fs::remove(blobPath(*blob), ignored);
        }
        record.snapshots.pop_back();
        throw;
    }
}

void CheckpointStore::recordChange(const fs::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_records.empty())
        return;
    auto standard = standardised(path);
    for (auto& snapshot : m_records.back().snapshots) {
        if (snapshot.path == standard) {
            snapshot.after = digest(standard);
            save();
            return;
        }
    }
}

void CheckpointStore::forgetMessageCounts()
{
    std::lock_guard lock(m_mutex);
    for (auto& record : m_records)
        record.messageCount.reset();
    try {
        save();
    } catch (const std::exception&) {
    }
}

std::vector<CheckpointInfo> CheckpointStore::list() const
{
    std::lock_guard lock(m_mutex);
    std::vector<CheckpointInfo> infos;
    for (auto& record : m_records) {
        CheckpointInfo info { record.id, record.label, record.created, {}, record.messageCount };
        for (auto& snapshot : record.snapshots)
            info.files.push_back(snapshot.path);
        infos.push_back(std::move(info));
    }
    return infos;
}

std::vector<CheckpointStore::Record> CheckpointStore::records() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::size_t CheckpointStore::indexOf(std::int64_t id) const
{
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        if (m_records[i].id == id)
            return i;
    }
    throw CheckpointError::unknown(id);
}

// The first snapshot of each path from the given record on: the file's state
// when that checkpoint was opened.
std::vector<const CheckpointStore::Snapshot*> CheckpointStore::chosenSnapshots(std::size_t fromIndex) const
{
    std::vector<const Snapshot*> chosen;
    std::unordered_set<std::string> seen;
    for (std::size_t i = fromIndex; i < m_records.size(); ++i) {
        for (auto& snapshot : m_records[i].snapshots) {
            if (seen.insert(snapshot.path).second)
                chosen.push_back(&snapshot);
        }
    }
    return chosen;
}

RewindPreview CheckpointStore::preview(std::int64_t id) const
{
    std::lock_guard lock(m_mutex);
    auto index = indexOf(id);
    std::unordered_map<std::string, std::string> expected;
    for (std::size_t i = index; i < m_records.size(); ++i) {
        for (auto& snapshot : m_records[i].snapshots) {
            if (snapshot.after)
                expected[snapshot.path] = *snapshot.after;
            else
                expected.erase(snapshot.path);
        }
    }
    RewindPreview preview;
    for (auto* snapshot : chosenSnapshots(index)) {
        if (snapshot->blob)
            preview.restored.push_back(snapshot->path);
        else if (somethingAt(snapshot->path))
            preview.deleted.push_back(snapshot->path);
    }
    auto checkModified = [&](const std::vector<std::string>& paths) {
        for (auto& path : paths) {
            auto it = expected.find(path);
            if (it != expected.end() && digest(path) != it->second)
                preview.modifiedSince.push_back(path);
        }
    };
    checkModified(preview.restored);
    checkModified(preview.deleted);
    return preview;
}

RewindReport CheckpointStore::rewind(std::int64_t id)
{
    std::lock_guard lock(m_mutex);
    auto index = indexOf(id);
    auto chosen = chosenSnapshots(index);
    for (auto* snapshot : chosen) {
        if (snapshot->blob && !fs::is_regular_file(blobPath(*snapshot->blob)))
            throw CheckpointError::missingPreImage(snapshot->path);
    }
    RewindReport report;
    for (auto* snapshot : chosen) {
        fs::path path(snapshot->path);
        if (snapshot->blob) {
            auto bytes = readFile(blobPath(*snapshot->blob));
            fs::create_directories(path.parent_path());
            // A link now standing at the path is replaced, never written
            // through: it could point anywhere outside the project.
            if (fs::is_symlink(fs::symlink_status(path)))
                fs::remove(path);
            std::optional<mode_t> mode;
            if (snapshot->mode)
                mode = static_cast<mode_t>(*snapshot->mode);
            writeFileAtomically(path, bytes, mode);
            report.restored.push_back(snapshot->path);
        } else if (somethingAt(path)) {
            fs::remove(path); // removes a link itself, not its target
            report.deleted.push_back(snapshot->path);
        }
    }
    for (std::size_t i = index; i < m_records.size(); ++i) {
        for (auto& snapshot : m_records[i].snapshots) {
            if (snapshot.blob) {
                std::error_code ignored;
                fs::remove(blobPath(*snapshot.blob), ignored);
            }
        }
    }
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(index), m_records.end());
    save();
    return report;
}

void CheckpointStore::save() const
{
    JSONValue::Array records;
    for (auto& record : m_records)
        records.push_back(encodeRecord(record));
    JSONValue manifest = JSONValue::object({ { "checkpoints", JSONValue(std::move(records)) } });
    JSONWriteOptions options;
    options.sortedKeys = true;
    options.pretty = true;
    options.spaceBeforeColon = true;
    writeFileAtomically(m_directory / "manifest.json", manifest.serialized(options), privateFileMode);
}

} // namespace zephra

/*
 * Keeps reports waiting for upload as files in one folder, each named by a zero-padded millisecond
 * stamp and the report id, and holds the folder within a count and a byte limit. enqueue lists the
 * folder, returns early when the id is already there, and encodes the report, shrinking it with
 * fit when it is over the byte budget. It then writes the file atomically under a stamp that only
 * grows, and trim deletes the oldest files until both limits hold. pending, remove and clear
 * relist the folder under the same mutex. Filesystem errors are swallowed and come back as false,
 * skipped entries or a count of 0.
 */
#include "VigilKit/ReportQueue.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/AtomicFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace zephra {

namespace {

// Takes the text after the first dash, so ids that contain dashes stay whole:
// "0001712345678901-a-b" gives "a-b". A name with no dash is returned as it is.
std::string_view idPart(std::string_view name)
{
    auto dash = name.find('-');
    return dash == std::string_view::npos ? name : name.substr(dash + 1);
}

// Reads the digits before the first dash. There is no stamp when there is no dash, when the name
// starts with a dash, when anything but digits comes first, or when the number overflows:
// "0001712345678901-x" gives 1712345678901, and "abc-x" gives nullopt.
std::optional<std::int64_t> stampPart(std::string_view name)
{
    auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + dash, value);
    if (error != std::errc() || end != name.data() + dash)
        return std::nullopt;
    return value;
}

// Pads the stamp to 13 digits so that names with ordinary stamps also sort by their text: stamp 42
// and id "a" give "0000000000042-a.json". Longer stamps keep all their digits.
std::string fileName(std::int64_t stamp, const std::string& id)
{
    std::string digits = std::to_string(stamp);
    if (digits.size() < 13)
        digits.insert(0, 13 - digits.size(), '0');
    return digits + "-" + id + ".json";
}

} // namespace

ReportQueue::ReportQueue(std::filesystem::path directory, std::size_t maxCount, std::uintmax_t maxBytes, Clock clock)
    : m_directory(std::move(directory))
    , m_maxCount(maxCount)
    , m_maxBytes(maxBytes)
    , m_clock(std::move(clock))
{
}

std::vector<ReportQueue::Entry> ReportQueue::files() const
{
    std::vector<Entry> entries;
    std::error_code error;
    // The error_code overloads make a missing or unreadable folder an empty list instead of an
    // exception.
    std::filesystem::directory_iterator it(m_directory, error);
    if (error)
        return entries;
    // A failed step ends the listing but keeps the entries read so far.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            break;
        const auto& path = it->path();
        if (path.extension() != ".json")
            continue;
        std::error_code sizeError;
        auto size = it->file_size(sizeError);
        // A file whose size cannot be read is still listed, but as 0 bytes, so it does not count
        // toward the byte budget.
        entries.push_back({ path, path.stem().string(), sizeError ? 0 : size });
    }
    // Oldest first by the stamp's value, so a stamp longer than 13 digits
    // still sorts by age; names without a stamp come first, by their text.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        auto left = stampPart(a.name);
        auto right = stampPart(b.name);
        // value_or(-1) puts every name without a stamp before every stamped name.
        if (left.value_or(-1) != right.value_or(-1))
            return left.value_or(-1) < right.value_or(-1);
        return a.name < b.name;
    });
    return entries;
}

// Uses the clock's milliseconds, but never less than one past the last stamp this queue used. On
// the first call that last stamp is the highest one found in the folder. With last 1000 and now
// 995 the stamp is 1001, so names keep growing when two reports land in one millisecond or the
// clock goes back.
std::int64_t ReportQueue::nextStamp(const std::vector<Entry>& listed)
{
    std::int64_t last = 0;
    if (m_lastStamp) {
        last = *m_lastStamp;
    } else {
        for (const auto& entry : listed)
            last = std::max(last, stampPart(entry.name).value_or(0));
    }
    auto now = static_cast<std::int64_t>(std::floor(m_clock().unixSeconds() * 1000));
    std::int64_t stamp = std::max(now, last + 1);
    m_lastStamp = stamp;
    return stamp;
}

ReportQueue::Enqueued ReportQueue::enqueue(const VigilReport& report)
{
    std::lock_guard guard(m_lock);
    // The listing and the write both happen under the lock, so two enqueue calls on this object
    // cannot both pass the duplicate check for one id.
    auto listed = files();
    for (const auto& entry : listed) {
        // A report whose id is already queued counts as stored, and nothing is dropped.
        if (idPart(entry.name) == report.id)
            return { true, 0 };
    }
    std::string bytes;
    try {
        bytes = report.encoded();
        // A report that alone is over the folder's budget would push every
        // other report out and then itself: its oldest log lines go first,
        // and when that is not enough it is not queued at all.
        if (bytes.size() > m_maxBytes) {
            bytes = report.fit(static_cast<std::size_t>(m_maxBytes)).encoded();
            if (bytes.size() > m_maxBytes)
                return { false, 0 };
        }
    } catch (const JSONError&) {
        return { false, 0 };
    }
    // nextStamp only runs once encoding has worked, so a report that is refused does not advance
    // the stamp.
    auto path = m_directory / fileName(nextStamp(listed), report.id);
    std::error_code error;
    // The folder is created on demand before each write, so it may be deleted between calls.
    std::filesystem::create_directories(m_directory, error);
    if (error)
        return { false, 0 };
    try {
        writeFileAtomically(path, bytes, 0600);
    } catch (const std::exception&) {
        return { false, 0 };
    }
    // The new file has the highest stamp, so it is trimmed last. stored tells whether it is still
    // there after trimming, for example when maxCount is 0.
    int dropped = trim();
    return { std::filesystem::exists(path, error), dropped };
}

// Walks the files oldest first, skipping one at a time until the rest hold at most m_maxCount
// files and m_maxBytes bytes. With maxCount 20 and 22 files, the first two go before the byte sum
// is checked. Only removals that worked are counted.
int ReportQueue::trim()
{
    auto listed = files();
    int count = 0;
    std::size_t first = 0;
    while (true) {
        std::size_t remaining = listed.size() - first;
        if (remaining <= m_maxCount) {
            std::uintmax_t sum = 0;
            for (std::size_t i = first; i < listed.size(); ++i)
                sum += listed[i].size;
            if (sum <= m_maxBytes)
                break;
        }
        if (remaining == 0)
            break;
        std::error_code error;
        if (std::filesystem::remove(listed[first].path, error))
            ++count;
        ++first;
    }
    return count;
}

std::vector<VigilReport> ReportQueue::pending()
{
    std::lock_guard guard(m_lock);
    std::vector<VigilReport> reports;
    for (const auto& entry : files()) {
        std::string bytes;
        try {
            // A file that cannot be read, or is over 64 MiB, is skipped but kept. Only a file that
            // was read and does not decode is deleted.
            bytes = readFile(entry.path, 64 * 1024 * 1024);
        } catch (const std::exception&) {
            continue;
        }
        auto report = VigilReport::decode(bytes);
        if (!report) {
            std::error_code ignored;
            std::filesystem::remove(entry.path, ignored);
            continue;
        }
        reports.push_back(std::move(*report));
    }
    return reports;
}

void ReportQueue::remove(const std::string& id)
{
    std::lock_guard guard(m_lock);
    // Removes every file whose id part matches, in case more than one carries the id.
    for (const auto& entry : files()) {
        if (idPart(entry.name) == id) {
            std::error_code ignored;
            std::filesystem::remove(entry.path, ignored);
        }
    }
}

void ReportQueue::clear()
{
    std::lock_guard guard(m_lock);
    // Deletes every .json file in the folder, whoever wrote it.
    for (const auto& entry : files()) {
        std::error_code ignored;
        std::filesystem::remove(entry.path, ignored);
    }
}

} // namespace zephra

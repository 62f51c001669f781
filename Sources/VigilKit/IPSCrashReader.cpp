/*
 * Turns crash files into problems for the running app. Each file is a JSON header line followed by
 * a JSON body. newCrashes scans the folders, keeps files named for the app with the .ips
 * extension, and skips any changed before `since`, too recently or too large. It checks the rest
 * for UTF-8 and hands each to parse. parse matches the header against the app's name, bundle id,
 * version and build, and builds a VigilProblem from the body's exception, termination and faulting
 * thread. The results are sorted by time and made unique by id, and nextSince gives the cutoff for
 * the following scan.
 */
#include "VigilKit/IPSCrashReader.h"

#include "VigilKit/StableUUID.h"
#include "VigilKit/VigilJSON.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <sys/stat.h>

namespace zephra::IPSCrashReader {

namespace {

using VigilJSON::integerMember;
using VigilJSON::stringMember;

// Null when the key is missing or its value is not an array.
const JSONValue::Array* arrayMember(const JSONValue& object, std::string_view key)
{
    auto* member = object.find(key);
    return member ? member->asArray() : nullptr;
}

// A parse error or a value that is not an object gives nullopt, so a malformed part rejects the
// file rather than throwing.
std::optional<JSONValue> parseObject(std::string_view text)
{
    try {
        auto value = JSONValue::parse(text);
        if (value.asObject())
            return value;
    } catch (const JSONError&) {
    }
    return std::nullopt;
}

// Prints the unsigned bit pattern in lower-case hex: 255 gives "ff", -1 gives "ffffffffffffffff".
std::string hexText(std::int64_t value)
{
    char buffer[32];
    int length = std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::vector<VigilFrame> faultingFrames(const JSONValue& body, const App& app)
{
    const JSONValue::Array* threads = arrayMember(body, "threads");
    std::size_t threadCount = threads ? threads->size() : 0;
    // An explicit faultingThread index wins; without one, the first thread whose triggered is true
    // is used.
    std::optional<std::int64_t> index = integerMember(body, "faultingThread");
    if (!index && threads) {
        for (std::size_t i = 0; i < threads->size(); ++i) {
            auto* triggered = (*threads)[i].find("triggered");
            if (triggered && triggered->boolValue().value_or(false)) {
                index = static_cast<std::int64_t>(i);
                break;
            }
        }
    }
    // threadCount is 0 when threads is null, so this check also keeps the dereference below from
    // running without a threads array; a negative or out-of-range index gives no frames.
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= threadCount)
        return {};
    const JSONValue& thread = (*threads)[static_cast<std::size_t>(*index)];
    const JSONValue::Array* images = arrayMember(body, "usedImages");
    const JSONValue::Array* frames = arrayMember(thread, "frames");
    std::vector<VigilFrame> result;
    if (!frames)
        return result;
    // At most 200 frames are kept.
    for (std::size_t i = 0; i < frames->size() && i < 200; ++i) {
        const JSONValue& frame = (*frames)[i];
        const JSONValue* image = nullptr;
        // A missing, negative or out-of-range imageIndex leaves the frame without module name or
        // uuid.
        if (auto imageIndex = integerMember(frame, "imageIndex"); imageIndex && images && *imageIndex >= 0
            && static_cast<std::uint64_t>(*imageIndex) < images->size())
            image = &(*images)[static_cast<std::size_t>(*imageIndex)];
        const std::string* name = image ? stringMember(*image, "name") : nullptr;
        const std::string* uuid = image ? stringMember(*image, "uuid") : nullptr;
        const std::string* symbol = stringMember(frame, "symbol");
        auto offset = integerMember(frame, "imageOffset");
        // The leading flag is true when the module's name equals the app's name; a negative
        // imageOffset is stored as absent.
        result.emplace_back(name && *name == app.name, name ? std::optional(*name) : std::nullopt,
            symbol ? std::optional(*symbol) : std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            uuid ? std::optional(*uuid) : std::nullopt, offset && *offset >= 0 ? offset : std::nullopt);
    }
    return result;
}

// Reads exactly count decimal digits and advances `at` only on success; on failure `value` may
// hold a partial result.
bool readDigits(std::string_view text, std::size_t& at, std::size_t count, int& value)
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool expect(std::string_view text, std::size_t& at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

} // namespace

// Accepts "YYYY-MM-DD HH:MM:SS", an optional fraction, a space and a zone of sign, two hour
// digits, an optional colon and two minute digits, with nothing after it. The zone is subtracted
// to get UTC: at "+02:00", 12:00 local becomes 10:00.
std::optional<Date> parseTimestamp(std::string_view text)
{
    std::size_t at = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, at, 4, year) || !expect(text, at, '-') || !readDigits(text, at, 2, month) || !expect(text, at, '-')
        || !readDigits(text, at, 2, day) || !expect(text, at, ' ') || !readDigits(text, at, 2, hour) || !expect(text, at, ':')
        || !readDigits(text, at, 2, minute) || !expect(text, at, ':') || !readDigits(text, at, 2, second))
        return std::nullopt;
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        double scale = 0.1;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            fraction += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
            ++digits;
        }
        // A dot with no digits after it rejects the stamp; ".25" gives 0.25.
        if (digits == 0)
            return std::nullopt;
    }
    if (!expect(text, at, ' ') || at >= text.size() || (text[at] != '+' && text[at] != '-'))
        return std::nullopt;
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    int zoneHours, zoneMinutes;
    if (!readDigits(text, at, 2, zoneHours))
        return std::nullopt;
    // The colon is optional, so "+0530" and "+05:30" both read as 5 h 30 min.
    if (at < text.size() && text[at] == ':')
        ++at;
    if (!readDigits(text, at, 2, zoneMinutes) || at != text.size())
        return std::nullopt;
    // A day past the month's length is rejected through civil::daysInMonth, and a second of 60 is
    // allowed.
    if (month < 1 || month > 12 || day < 1 || day > civil::daysInMonth(year, month) || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::int64_t days = civil::daysFromDate({ year, month, day });
    // A "-03:00" zone makes sign -1, so 10800 s are added.
    double unix = static_cast<double>(days) * 86400 + hour * 3600 + minute * 60 + second + fraction
        - sign * (zoneHours * 3600 + zoneMinutes * 60);
    return Date::fromUnixSeconds(unix);
}

std::vector<std::filesystem::path> diagnosticReportsDirectories(const std::optional<std::filesystem::path>& folder)
{
    if (!folder)
        return {};
    // Both the folder and its Retired subfolder are scanned; no folder means nothing to scan.
    return { *folder, *folder / "Retired" };
}

Date nextSince(Date scanTime)
{
    // newCrashes skips files younger than settleInterval; moving the cutoff back by that much
    // keeps those files newer than `since` on the next scan.
    return scanTime.adding(-settleInterval);
}

std::optional<IPSCrash> parse(std::string_view text, const App& app, Date now)
{
    auto newline = text.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    auto header = parseObject(text.substr(0, newline));
    // The header must sit on the first line and be a non-empty object.
    if (!header || header->asObject()->empty())
        return std::nullopt;
    auto equals = [&](std::string_view key, const std::string& expected) {
        auto* value = stringMember(*header, key);
        return value && *value == expected;
    };
    if (!equals("app_name", app.name) || !equals("bundleID", app.bundleID))
        return std::nullopt;
    // An app with an empty version or build matches no file.
    if (app.version.empty() || !equals("app_version", app.version) || app.build.empty() || !equals("build_version", app.build))
        return std::nullopt;
    const std::string* incident = stringMember(*header, "incident_id");
    // Only files whose bug_type is the string "309" and that carry an incident_id are read.
    if (!equals("bug_type", "309") || !incident)
        return std::nullopt;
    auto body = parseObject(text.substr(newline + 1));
    if (!body)
        return std::nullopt;

    // The exception defaults to an empty object, so the lookups below simply find nothing.
    JSONValue exception = JSONValue(JSONObject {});
    if (auto* found = body->find("exception"); found && found->asObject())
        exception = *found;
    std::vector<std::string> parts;
    if (auto* type = stringMember(exception, "type"))
        parts.push_back(*type);
    if (auto* signal = stringMember(exception, "signal"))
        parts.push_back("(" + *signal + ")");
    std::string type;
    for (const auto& part : parts)
        type += (type.empty() ? "" : " ") + part;
    if (type.empty())
        type = "Crash";

    std::string message;
    const JSONValue* termination = body->find("termination");
    if (termination && !termination->asObject())
        termination = nullptr;
    // The message comes from the exception's subtype, else the termination indicator, else
    // namespace and code; e.g. namespace "SIGNAL" with code 11 gives "SIGNAL 0xb".
    if (auto* subtype = stringMember(exception, "subtype")) {
        message = *subtype;
    } else if (auto* indicator = termination ? stringMember(*termination, "indicator") : nullptr) {
        message = *indicator;
    } else if (termination) {
        if (auto* space = stringMember(*termination, "namespace"))
            message = *space;
        if (auto code = integerMember(*termination, "code"))
            message += (message.empty() ? "" : " ") + std::string("0x") + hexText(*code);
    }

    // The scan time stands in when the stamp is missing or unreadable.
    Date occurredAt = now;
    if (auto* stamp = stringMember(*header, "timestamp")) {
        if (auto parsed = parseTimestamp(*stamp))
            occurredAt = *parsed;
    }
    // A strict UUID is used lower-cased; any other incident text goes through StableUUID::make.
    std::string id = StableUUID::isStrictUUID(*incident) ? text::lowercased(*incident) : StableUUID::make(*incident);

    VigilProblem problem;
    problem.kind = VigilReport::Kind::crash;
    problem.type = type;
    problem.message = message;
    problem.frames = faultingFrames(*body, app);
    problem.occurredAt = occurredAt;
    problem.id = id;
    problem.useLogs = VigilProblem::Logs::previousRun;
    // Header fields holding empty strings are stored as absent.
    auto nonEmpty = [&](std::string_view key) -> std::optional<std::string> {
        auto* value = stringMember(*header, key);
        return value && !value->empty() ? std::optional(*value) : std::nullopt;
    };
    problem.appVersion = nonEmpty("app_version");
    problem.appBuild = nonEmpty("build_version");
    problem.osVersion = nonEmpty("os_version");
    return IPSCrash { *incident, occurredAt, std::move(problem) };
}

std::vector<IPSCrash> newCrashes(const std::vector<std::filesystem::path>& folders, const App& app, Date since,
    LogBuffer* logs, Date now)
{
    std::vector<IPSCrash> crashes;
    for (const auto& folder : folders) {
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        if (error)
            continue;
        for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            const auto& path = it->path();
            std::string name = path.filename().string();
            // For an app named "Foo", "Foo-x.ips" passes but "Foobar-x.ips" does not.
            if (name.rfind(app.name + "-", 0) != 0 || path.extension() != ".ips")
                continue;
            struct stat status {};
            if (::stat(path.c_str(), &status) != 0)
                continue;
            Date modified = Date::fromUnixSeconds(static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9);
            // Only files changed strictly after `since` are read.
            if (!(modified > since))
                continue;
            double age = now.secondsSince(modified);
            // Files younger than settleInterval are left for a later scan; a modification time in
            // the future gives a negative age and is not skipped.
            if (age >= 0 && age < settleInterval)
                continue;
            auto size = static_cast<std::uintmax_t>(status.st_size);
            // The size is checked before reading, and the skip is logged when a log buffer is
            // given.
            if (size > maxFileBytes) {
                if (logs)
                    logs->append("vigil: skipped " + name + ", " + std::to_string(size) + " bytes is too large to read");
                continue;
            }
            std::string text;
            try {
                text = readFile(path, maxFileBytes);
            } catch (const std::exception&) {
                continue;
            }
            // Files that are not valid UTF-8 are dropped without a log entry.
            if (!utf8::isValid(text))
                continue;
            if (auto crash = parse(text, app, now))
                crashes.push_back(std::move(*crash));
        }
    }
    // Sorting by time, then incident id, puts the earliest copy of each crash first, so the dedup
    // below keeps it.
    std::stable_sort(crashes.begin(), crashes.end(), [](const IPSCrash& a, const IPSCrash& b) {
        if (a.occurredAt != b.occurredAt)
            return a.occurredAt < b.occurredAt;
        return a.incidentID < b.incidentID;
    });
    std::set<std::string> seen;
    std::vector<IPSCrash> unique;
    for (auto& crash : crashes) {
        // Keyed by the problem's id, so the same crash found in both the folder and Retired is
        // kept once.
        std::string key = crash.problem.id.value_or(crash.incidentID);
        if (seen.insert(key).second)
            unique.push_back(std::move(crash));
    }
    return unique;
}

} // namespace zephra::IPSCrashReader

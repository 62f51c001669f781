#pragma once

#include "VigilKit/LogBuffer.h"
#include "VigilKit/VigilEngine.h"
#include "ZephraModelKit/Support/Dates.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One crash of this app read from a crash report file.
struct IPSCrash {
    std::string incidentID;
    Date occurredAt;
    VigilProblem problem;
};

// Finds the crash report files (".ips": a JSON header line, then a JSON body)
// of this app, version and build written since a date, and reads each into a
// crash problem. It only reads: it never moves, deletes or marks a file.
namespace IPSCrashReader {

struct App {
    std::string name;
    std::string bundleID;
    std::string version;
    std::string build;
    bool operator==(const App&) const = default;
};

inline constexpr double settleInterval = 5;
inline constexpr std::uintmax_t maxFileBytes = 8'000'000;

// `<folder>/` and `<folder>/Retired/`, the folders a scan reads.
std::vector<std::filesystem::path> diagnosticReportsDirectories(const std::optional<std::filesystem::path>& folder);
std::vector<IPSCrash> newCrashes(const std::vector<std::filesystem::path>& folders, const App& app, Date since,
    LogBuffer* logs, Date now);
std::optional<IPSCrash> parse(std::string_view text, const App& app, Date now = Date::now());
Date nextSince(Date scanTime);
// "yyyy-MM-dd HH:mm:ss[.SS…] ±hhmm".
std::optional<Date> parseTimestamp(std::string_view text);

} // namespace IPSCrashReader

} // namespace zephra

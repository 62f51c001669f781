#pragma once

#include "VigilKit/LogBuffer.h"
#include "VigilKit/VigilEngine.h"
#include "ZephraModelKit/Support/Dates.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

enum class MetricKitParseError { unreadable, nothingToReport, fromBeforeReporting };

// "vigil: MetricKit payload … (<n> bytes)".
std::string logLine(MetricKitParseError error, std::size_t byteCount);

// Turns one diagnostic payload (JSON with crash and hang diagnostics over a
// time window) into problems, one per diagnostic, with the heaviest path of
// the crashed or hung thread's call-stack tree as frames and a stable id.
// Payloads a full parse refuses, or with huge trees, are read by cutting the
// trees out with the JSON scanner and streaming them, frames bounded.
namespace MetricKitParser {

inline constexpr std::size_t defaultMaxScannedFrames = 200'000;
inline constexpr std::size_t maxDepth = 400'064;

using Result = std::variant<std::vector<VigilProblem>, MetricKitParseError>;

Result parse(std::string_view payloadJSON, const std::string& appName, std::optional<Date> since, LogBuffer* logs);
Result parse(std::string_view payloadJSON, const std::string& appName, bool tolerantScanOnly, std::optional<Date> since,
    std::size_t maxScannedFrames, LogBuffer* logs);

// "yyyy-MM-dd HH:mm:ss Z", "yyyy-MM-dd HH:mm:ss" (UTC) or ISO 8601.
std::optional<Date> windowTimestamp(std::string_view text);

} // namespace MetricKitParser

} // namespace zephra

#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// The reporter's one clipping rule: at most `utf16` UTF-16 code units, cut
// between scalars, no marker.
std::string clipped(std::string_view text, std::size_t utf16);

// One stack frame of a report.
struct VigilFrame {
    bool inApp = false;
    std::optional<std::string> module;
    std::optional<std::string> function;
    std::optional<std::string> file;
    std::optional<std::int64_t> line;
    std::optional<std::string> address;
    std::optional<std::string> binaryUUID;
    std::optional<std::int64_t> offset;

    VigilFrame() = default;
    VigilFrame(bool inApp, std::optional<std::string> module, std::optional<std::string> function,
        std::optional<std::string> file, std::optional<std::int64_t> line, std::optional<std::string> address,
        std::optional<std::string> binaryUUID, std::optional<std::int64_t> offset);
    bool operator==(const VigilFrame&) const = default;
};

// One crash, hang or failed call as it is queued and uploaded (format 1).
// Constructors normalise: they clip, fall back and drop out-of-range numbers.
// Every text given is also cleared of secrets (see SecretRedaction.h).
struct VigilReport {
    enum class Kind { crash, hang, request, blocking, error };

    struct App {
        std::string version;
        std::string build;
        std::string commit;
        App() = default;
        App(std::string_view version, std::string_view build, std::string_view commit);
        bool operator==(const App&) const = default;
    };

    struct Device {
        std::string os;
        std::optional<std::string> model;
        std::optional<std::string> locale;
        Device() = default;
        Device(std::string_view os, std::optional<std::string> model, std::optional<std::string> locale);
        bool operator==(const Device&) const = default;
    };

    struct ErrorInfo {
        std::string type;
        std::string message;
        std::vector<VigilFrame> frames;
        ErrorInfo() = default;
        ErrorInfo(std::string_view type, std::string_view message, std::vector<VigilFrame> frames);
        bool operator==(const ErrorInfo&) const = default;
    };

    struct Context {
        std::optional<std::string> route;
        std::optional<std::string> method;
        std::optional<std::int64_t> status;
        std::optional<double> durationMs;
        std::optional<std::string> area;
        Context() = default;
        Context(std::optional<std::string> route, std::optional<std::string> method, std::optional<std::int64_t> status,
            std::optional<double> durationMs, std::optional<std::string> area);
        bool isEmpty() const { return !route && !method && !status && !durationMs && !area; }
        bool operator==(const Context&) const = default;
    };

    static constexpr std::size_t maxLogLines = 500;
    static constexpr std::size_t maxLineUnits = 2000;

    std::int64_t v = 1;
    std::string id;
    std::string origin;
    Kind kind = Kind::error;
    std::string occurredAt;
    App app;
    std::string install;
    std::optional<Device> device;
    ErrorInfo error;
    std::optional<Context> context;
    std::vector<std::string> logs;

    VigilReport() = default;
    VigilReport(std::string_view id, std::string origin, Kind kind, std::string occurredAt, App app,
        std::string_view install, std::optional<Device> device, ErrorInfo error, std::optional<Context> context,
        const std::vector<std::string>& logs);

    // Compact JSON with the members in declaration order; absent optionals are
    // left out. Throws JSONError for a value JSON cannot hold.
    std::string encoded() const;
    // Strict member-wise reading; nothing is normalised. Absent when a
    // required member is missing or of the wrong type.
    static std::optional<VigilReport> decode(std::string_view json);

    // A copy that encodes to at most `maxBytes` when dropping the oldest log
    // lines can achieve it.
    VigilReport fit(std::size_t maxBytes) const;

    // "YYYY-MM-DDTHH:MM:SSZ" in UTC.
    static std::string timestampStyle(Date date);

    bool operator==(const VigilReport&) const = default;
};

std::string toText(VigilReport::Kind kind);
std::optional<VigilReport::Kind> kindFromText(std::string_view text);

} // namespace zephra

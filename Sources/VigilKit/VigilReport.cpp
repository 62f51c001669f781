/*
 * Builds, encodes and decodes the reports that VigilEngine queues and uploads. Constructors of the
 * report parts clip texts to limits counted in UTF-16 units, pass error, route and log texts
 * through redactSecrets, and drop out-of-range numbers. encoded() writes JSON with absent members
 * left out, decode() reads it back strictly, failing on any wrong type, and fit() drops the oldest
 * log lines until the encoding fits a byte budget.
 */
#include "VigilKit/VigilReport.h"

#include "VigilKit/SecretRedaction.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <cmath>

namespace zephra {

// Cuts at a code-point boundary so at most `utf16` UTF-16 units remain: scalars above U+FFFF cost
// two, others one. A text whose byte count is within the limit is returned whole, since a UTF-8
// scalar never needs more UTF-16 units than bytes. Example: "a", "é" and U+1F600 (7 bytes) with
// limit 3 keep "a" (1) and "é" (1); U+1F600 would need 2 more, giving "aé".
std::string clipped(std::string_view text, std::size_t utf16)
{
    if (text.size() <= utf16)
        return std::string(text);
    std::size_t units = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto decoded = utf8::decode(text, offset);
        std::size_t cost = decoded.scalar > 0xFFFF ? 2 : 1;
        if (units + cost > utf16)
            return std::string(text.substr(0, offset));
        units += cost;
        offset += decoded.length;
    }
    return std::string(text);
}

namespace {

std::string orFallback(std::string text, const char* fallback) { return text.empty() ? std::string(fallback) : text; }

std::optional<std::string> clippedOptional(const std::optional<std::string>& text, std::size_t utf16)
{
    if (!text)
        return std::nullopt;
    return clipped(*text, utf16);
}

// Accepts 7 to 40 characters, each passing hex::isDigit; App replaces anything else with
// "0000000".
bool isCommit(std::string_view text)
{
    if (text.size() < 7 || text.size() > 40)
        return false;
    for (char c : text) {
        if (!hex::isDigit(c))
            return false;
    }
    return true;
}

} // namespace

// Negative line numbers and offsets become absent; the binary UUID is uppercased before it is
// clipped to 64 units.
VigilFrame::VigilFrame(bool inApp, std::optional<std::string> module, std::optional<std::string> function,
    std::optional<std::string> file, std::optional<std::int64_t> line, std::optional<std::string> address,
    std::optional<std::string> binaryUUID, std::optional<std::int64_t> offset)
    : inApp(inApp)
    , module(clippedOptional(module, 300))
    , function(clippedOptional(function, 1000))
    , file(clippedOptional(file, 1000))
    , line(line && *line >= 0 ? line : std::nullopt)
    , address(clippedOptional(address, 40))
    , binaryUUID(binaryUUID ? std::optional(clipped(text::uppercased(*binaryUUID), 64)) : std::nullopt)
    , offset(offset && *offset >= 0 ? offset : std::nullopt)
{
}

// Version and build are clipped to 50 units and become "unknown" when empty, so the encoded app
// object never has empty texts.
VigilReport::App::App(std::string_view version, std::string_view build, std::string_view commit)
    : version(orFallback(clipped(version, 50), "unknown"))
    , build(orFallback(clipped(build, 50), "unknown"))
    , commit(isCommit(commit) ? std::string(commit) : std::string("0000000"))
{
}

VigilReport::Device::Device(std::string_view os, std::optional<std::string> model, std::optional<std::string> locale)
    : os(clipped(os, 100))
    , model(clippedOptional(model, 100))
    , locale(clippedOptional(locale, 35))
{
}

// Redaction sees the full text and the clip applies to its result, so the limit counts the
// redacted text. An empty type becomes "Error"; only the first 200 frames are kept.
VigilReport::ErrorInfo::ErrorInfo(std::string_view type, std::string_view message, std::vector<VigilFrame> frames)
    : type(orFallback(clipped(redactSecrets(type), 300), "Error"))
    , message(clipped(redactSecrets(message), 2000))
    , frames(std::move(frames))
{
    if (this->frames.size() > 200)
        this->frames.resize(200);
}

// Status survives only from 100 to 599, so 0 or 700 becomes absent; duration must be finite and
// non-negative, so NaN or -5 is dropped.
VigilReport::Context::Context(std::optional<std::string> route, std::optional<std::string> method,
    std::optional<std::int64_t> status, std::optional<double> durationMs, std::optional<std::string> area)
    : route(route ? std::optional(clipped(redactSecrets(*route), 2000)) : std::nullopt)
    , method(clippedOptional(method, 10))
    , status(status && *status >= 100 && *status <= 599 ? status : std::nullopt)
    , durationMs(durationMs && std::isfinite(*durationMs) && *durationMs >= 0 ? durationMs : std::nullopt)
    , area(clippedOptional(area, 100))
{
}

VigilReport::VigilReport(std::string_view id, std::string origin, Kind kind, std::string occurredAt, App app,
    std::string_view install, std::optional<Device> device, ErrorInfo error, std::optional<Context> context,
    const std::vector<std::string>& logs)
    : id(text::lowercased(id))
    , origin(std::move(origin))
    , kind(kind)
    , occurredAt(std::move(occurredAt))
    , app(std::move(app))
    , install(orFallback(clipped(install, 100), "unknown"))
    , device(std::move(device))
    , error(std::move(error))
    , context(std::move(context))
{
    // Keeps only the newest maxLogLines lines: with N lines over the limit, the first N are
    // skipped. Each kept line is redacted and clipped to maxLineUnits.
    std::size_t first = logs.size() > maxLogLines ? logs.size() - maxLogLines : 0;
    this->logs.reserve(logs.size() - first);
    for (std::size_t i = first; i < logs.size(); ++i)
        this->logs.push_back(clipped(redactSecrets(logs[i]), maxLineUnits));
}

std::string toText(VigilReport::Kind kind)
{
    switch (kind) {
    case VigilReport::Kind::crash:
        return "crash";
    case VigilReport::Kind::hang:
        return "hang";
    case VigilReport::Kind::request:
        return "request";
    case VigilReport::Kind::blocking:
        return "blocking";
    case VigilReport::Kind::error:
        return "error";
    }
    // Reached only for a value outside the listed enumerators.
    return "error";
}

// Inverse of toText; any other text gives nothing, which decode() treats as failure.
std::optional<VigilReport::Kind> kindFromText(std::string_view text)
{
    for (auto kind : { VigilReport::Kind::crash, VigilReport::Kind::hang, VigilReport::Kind::request,
             VigilReport::Kind::blocking, VigilReport::Kind::error }) {
        if (toText(kind) == text)
            return kind;
    }
    return std::nullopt;
}

std::string VigilReport::timestampStyle(Date date)
{
    // Whole seconds, truncated, so a stamp never lies in the future.
    return formatISO8601(Date::fromUnixSeconds(std::floor(date.unixSeconds())));
}

namespace {

// Absent values are left out rather than written as null; decode() accepts both forms.
void writeOptional(JSONWriter& out, std::string_view key, const std::optional<std::string>& value)
{
    if (value)
        out.key(key).string(*value);
}

void writeOptional(JSONWriter& out, std::string_view key, const std::optional<std::int64_t>& value)
{
    if (value)
        out.key(key).number(static_cast<double>(*value));
}

void writeFrame(JSONWriter& out, const VigilFrame& frame)
{
    // inApp is always written because decodeFrame rejects a frame without a boolean inApp.
    out.beginObject().key("inApp").boolean(frame.inApp);
    writeOptional(out, "module", frame.module);
    writeOptional(out, "function", frame.function);
    writeOptional(out, "file", frame.file);
    writeOptional(out, "line", frame.line);
    writeOptional(out, "address", frame.address);
    writeOptional(out, "binaryUUID", frame.binaryUUID);
    writeOptional(out, "offset", frame.offset);
    out.endObject();
}

} // namespace

// Members are written in a fixed order; device and context appear only when present, while frames
// and logs are always written, possibly empty, because decode() requires both arrays.
std::string VigilReport::encoded() const
{
    JSONWriter out;
    out.beginObject();
    out.key("v").number(static_cast<double>(v));
    out.key("id").string(id);
    out.key("origin").string(origin);
    out.key("kind").string(toText(kind));
    out.key("occurredAt").string(occurredAt);
    out.key("app").beginObject().key("version").string(app.version).key("build").string(app.build).key("commit").string(app.commit).endObject();
    out.key("install").string(install);
    if (device) {
        out.key("device").beginObject().key("os").string(device->os);
        writeOptional(out, "model", device->model);
        writeOptional(out, "locale", device->locale);
        out.endObject();
    }
    out.key("error").beginObject().key("type").string(error.type).key("message").string(error.message);
    out.key("frames").beginArray();
    for (const auto& frame : error.frames)
        writeFrame(out, frame);
    out.endArray().endObject();
    if (context) {
        out.key("context").beginObject();
        writeOptional(out, "route", context->route);
        writeOptional(out, "method", context->method);
        writeOptional(out, "status", context->status);
        if (context->durationMs)
            out.key("durationMs").number(*context->durationMs);
        writeOptional(out, "area", context->area);
        out.endObject();
    }
    out.key("logs").beginArray();
    for (const auto& line : logs)
        out.string(line);
    out.endArray();
    out.endObject();
    return out.take();
}

namespace {

// Strict member readers: a member of the wrong type fails the whole decode.
struct Reader {
    const JSONValue& value;
    // Turns false at the first missing or mistyped member and stays false; callers check it once
    // after all reads.
    bool ok = true;

    std::string string(std::string_view key)
    {
        auto* member = value.find(key);
        if (!member || !member->asString()) {
            ok = false;
            return {};
        }
        return *member->asString();
    }
    // Absent and null both mean no value; any other non-string value fails the reader.
    std::optional<std::string> optionalString(std::string_view key)
    {
        auto* member = value.find(key);
        if (!member || member->isNull())
            return std::nullopt;
        if (!member->asString()) {
            ok = false;
            return std::nullopt;
        }
        return *member->asString();
    }
    // Accepts only whole numbers of magnitude up to 9.2e18, inside the int64 range, so the cast
    // cannot overflow; 3.5 fails.
    std::optional<std::int64_t> integer(const JSONValue* member)
    {
        auto number = member->doubleValue();
        if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.2e18) {
            ok = false;
            return std::nullopt;
        }
        return static_cast<std::int64_t>(*number);
    }
    std::optional<std::int64_t> optionalInteger(std::string_view key)
    {
        auto* member = value.find(key);
        if (!member || member->isNull())
            return std::nullopt;
        return integer(member);
    }
};

// The frame must be an object with a boolean inApp; other members are optional but must have the
// right type when present.
std::optional<VigilFrame> decodeFrame(const JSONValue& value)
{
    if (!value.asObject())
        return std::nullopt;
    Reader read { value };
    VigilFrame frame;
    auto inApp = value.find("inApp");
    if (!inApp || !inApp->boolValue())
        return std::nullopt;
    frame.inApp = *inApp->boolValue();
    frame.module = read.optionalString("module");
    frame.function = read.optionalString("function");
    frame.file = read.optionalString("file");
    frame.line = read.optionalInteger("line");
    frame.address = read.optionalString("address");
    frame.binaryUUID = read.optionalString("binaryUUID");
    frame.offset = read.optionalInteger("offset");
    if (!read.ok)
        return std::nullopt;
    return frame;
}

} // namespace

// Values are taken as stored, without the clipping or redaction the constructors apply; invalid
// JSON, a missing required member or a wrong type gives nothing.
std::optional<VigilReport> VigilReport::decode(std::string_view json)
{
    JSONValue root;
    try {
        root = JSONValue::parse(json);
    } catch (const JSONError&) {
        return std::nullopt;
    }
    if (!root.asObject())
        return std::nullopt;
    Reader read { root };
    VigilReport report;
    auto* version = root.find("v");
    if (!version)
        return std::nullopt;
    // A bad version sets read.ok false; the 0 is never returned because the final check rejects
    // the report.
    report.v = read.integer(version).value_or(0);
    report.id = read.string("id");
    report.origin = read.string("origin");
    // A missing kind reads as an empty string, which no kind matches, so decoding stops here.
    auto kind = kindFromText(read.string("kind"));
    if (!kind)
        return std::nullopt;
    report.kind = *kind;
    report.occurredAt = read.string("occurredAt");
    auto* app = root.find("app");
    if (!app || !app->asObject())
        return std::nullopt;
    Reader appReader { *app };
    report.app.version = appReader.string("version");
    report.app.build = appReader.string("build");
    report.app.commit = appReader.string("commit");
    report.install = read.string("install");
    // Absent and null devices are both treated as no device; any other non-object fails.
    if (auto* device = root.find("device"); device && !device->isNull()) {
        if (!device->asObject())
            return std::nullopt;
        Reader deviceReader { *device };
        Device decoded;
        decoded.os = deviceReader.string("os");
        decoded.model = deviceReader.optionalString("model");
        decoded.locale = deviceReader.optionalString("locale");
        if (!deviceReader.ok)
            return std::nullopt;
        report.device = decoded;
    }
    auto* error = root.find("error");
    if (!error || !error->asObject())
        return std::nullopt;
    Reader errorReader { *error };
    report.error.type = errorReader.string("type");
    report.error.message = errorReader.string("message");
    auto* frames = error->find("frames");
    if (!frames || !frames->asArray())
        return std::nullopt;
    for (const auto& element : *frames->asArray()) {
        auto frame = decodeFrame(element);
        if (!frame)
            return std::nullopt;
        report.error.frames.push_back(std::move(*frame));
    }
    if (auto* context = root.find("context"); context && !context->isNull()) {
        if (!context->asObject())
            return std::nullopt;
        Reader contextReader { *context };
        Context decoded;
        decoded.route = contextReader.optionalString("route");
        decoded.method = contextReader.optionalString("method");
        decoded.status = contextReader.optionalInteger("status");
        // durationMs is read as a double, so fractions are kept, unlike the integer members.
        if (auto* duration = context->find("durationMs"); duration && !duration->isNull()) {
            if (!duration->doubleValue())
                return std::nullopt;
            decoded.durationMs = duration->doubleValue();
        }
        decoded.area = contextReader.optionalString("area");
        if (!contextReader.ok)
            return std::nullopt;
        report.context = decoded;
    }
    auto* logs = root.find("logs");
    if (!logs || !logs->asArray())
        return std::nullopt;
    for (const auto& line : *logs->asArray()) {
        if (!line.asString())
            return std::nullopt;
        report.logs.push_back(*line.asString());
    }
    // The top-level, app and error readers are checked only here; the device and context readers
    // were checked where they were used.
    if (!read.ok || !appReader.ok || !errorReader.ok)
        return std::nullopt;
    return report;
}

// Returns a copy whose encoding is at most maxBytes when dropping log lines can achieve that; when
// no lines are left or encoding throws, the copy is returned as it stands, possibly still too
// large.
VigilReport VigilReport::fit(std::size_t maxBytes) const
{
    VigilReport copy = *this;
    std::string json;
    try {
        json = copy.encoded();
    } catch (const JSONError&) {
        return copy;
    }
    while (json.size() > maxBytes) {
        if (copy.logs.empty())
            return copy;
        // Each line's cost is estimated as its bytes plus 3 for quotes and a comma, and the oldest
        // lines go until the estimate covers the excess. Example: excess 120 with 50-byte lines
        // gives 53, 106, 159, so three lines go. Escaping can make the real cost larger, which the
        // outer loop corrects by encoding again.
        std::size_t excess = json.size() - maxBytes;
        std::size_t estimate = 0;
        std::size_t taken = 0;
        while (taken < copy.logs.size()) {
            estimate += copy.logs[taken].size() + 3;
            ++taken;
            if (estimate >= excess)
                break;
        }
        copy.logs.erase(copy.logs.begin(), copy.logs.begin() + static_cast<std::ptrdiff_t>(taken));
        try {
            json = copy.encoded();
        } catch (const JSONError&) {
            return copy;
        }
    }
    return copy;
}

} // namespace zephra

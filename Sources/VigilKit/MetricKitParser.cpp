/*
 * Turns a diagnostic payload's JSON into crash and hang problems. parse first tries a full JSON
 * parse. When that fails, cutTrees uses the tolerant scanner to lift each call-stack tree out of
 * the text, leaves a small marker object holding its index, and the rest is parsed normally.
 * framesOf takes frames either from a parsed tree or, for a marker, by rescanning the bytes,
 * following the most-sampled frame at each level of the chosen thread's stack. Each problem then
 * gets a summary, the window's end time, app metadata and an id built from its contents and list
 * position.
 */
#include "VigilKit/MetricKitParser.h"

#include "VigilKit/IPSCrashReader.h"
#include "VigilKit/JSONScanner.h"
#include "VigilKit/StableUUID.h"
#include "VigilKit/VigilJSON.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Text.h"

#include <charconv>
#include <cmath>

namespace zephra {

// Builds the log line for a payload that gave no problems. An unreadable 1200-byte payload, for
// example, ends with "(1200 bytes)".
std::string logLine(MetricKitParseError error, std::size_t byteCount)
{
    std::string start;
    switch (error) {
    case MetricKitParseError::unreadable:
        start = "vigil: MetricKit payload could not be read (";
        break;
    case MetricKitParseError::nothingToReport:
        start = "vigil: MetricKit payload had no crash or hang diagnostics (";
        break;
    case MetricKitParseError::fromBeforeReporting:
        start = "vigil: MetricKit payload from before reporting was on, dropped (";
        break;
    }
    return start + std::to_string(byteCount) + " bytes)";
}

namespace MetricKitParser {

namespace {

using VigilJSON::integerMember;
using VigilJSON::stringMember;

// The word that opens every payload problem's id text.
constexpr const char* idSource = "metrickit";
// This is the member name of the marker object that replaces each cut tree; framesOf treats a tree
// holding it as an integer as an index into Source::trees.
constexpr const char* treeMarker = "__vigilCallStackTree";

// One step of a chosen path. Each part is absent when the payload lacked it or gave it with the
// wrong type.
struct PathEntry {
    std::optional<std::string> name;
    std::optional<std::string> uuid;
    std::optional<std::int64_t> offset;
};

struct Tree {
    std::size_t begin;
    std::size_t end;
};

// Holds the payload bytes with the ranges of the cut trees, indexed by marker number. trees is
// empty when the full parse succeeded.
struct Source {
    std::string_view bytes;
    std::vector<Tree> trees;
    std::size_t maxScannedFrames;
    LogBuffer* logs;
};

// Accepts only a whole decimal integer that fits in 64 bits: "42" gives 42, while "4.2", "42 " or
// an out-of-range number give nothing.
std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<VigilFrame> crashSiteFirst(const std::vector<PathEntry>& path, const std::string& appName)
{
    std::vector<VigilFrame> frames;
    // Path entries run from root to leaf but are emitted leaf first, and only the deepest 200 are
    // kept. A 250-entry path yields entries 249 down to 50.
    std::size_t first = path.size() > 200 ? path.size() - 200 : 0;
    for (std::size_t i = path.size(); i > first; --i) {
        const auto& entry = path[i - 1];
        // The first argument is true only when the binary name equals appName exactly. A negative
        // offset is passed as absent.
        frames.emplace_back(entry.name && *entry.name == appName, entry.name, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, entry.uuid, entry.offset && *entry.offset >= 0 ? entry.offset : std::nullopt);
    }
    return frames;
}

// Returns the array only when every element is an object, so callers can walk it without type
// checks. A missing key, a non-array or any non-object element gives null.
const JSONValue::Array* objectArray(const JSONValue& object, std::string_view key)
{
    auto* member = object.find(key);
    auto* array = member ? member->asArray() : nullptr;
    if (!array)
        return nullptr;
    for (const auto& element : *array) {
        if (!element.asObject())
            return nullptr;
    }
    return array;
}

// Follows the frame with the most samples from the root frames down through subFrames until a
// level is empty or unusable. On a tie the first frame wins, and a missing sampleCount counts as
// 0.
std::vector<PathEntry> heaviestPath(const JSONValue& stack)
{
    std::vector<PathEntry> path;
    const JSONValue::Array* level = objectArray(stack, "callStackRootFrames");
    while (level && !level->empty()) {
        const JSONValue* heaviest = nullptr;
        std::int64_t most = 0;
        for (const auto& frame : *level) {
            std::int64_t samples = integerMember(frame, "sampleCount").value_or(0);
            if (!heaviest || samples > most) {
                heaviest = &frame;
                most = samples;
            }
        }
        auto* name = stringMember(*heaviest, "binaryName");
        auto* uuid = stringMember(*heaviest, "binaryUUID");
        path.push_back({ name ? std::optional(*name) : std::nullopt, uuid ? std::optional(*uuid) : std::nullopt,
            integerMember(*heaviest, "offsetIntoBinaryTextSegment") });
        level = objectArray(*heaviest, "subFrames");
    }
    return path;
}

// Rebuilds the heaviest path from the raw bytes of the cut tree with this index. Each frame object
// is recorded as a node with its parent and stack, so no JSON values are built. An index with no
// tree gives an empty path.
std::vector<PathEntry> scannedPath(const Source& source, std::int64_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= source.trees.size())
        return {};
    struct Node {
        std::int64_t parent;
        std::size_t stack;
        PathEntry entry;
        std::int64_t samples = 0;
    };
    enum class ContextKind { stack, frame, other };
    struct Context {
        ContextKind kind;
        std::size_t index;
    };
    std::vector<Node> nodes;
    // Holds one entry per callStacks object; an entry becomes true once that stack's
    // threadAttributed literal reads true.
    std::vector<bool> attributed;
    // Mirrors the scanner's open containers, so each close pops the matching context and each
    // value is assigned to the innermost stack or frame.
    std::vector<Context> contexts;
    std::vector<std::size_t> openFrames;
    bool cut = false;
    const Tree& tree = source.trees[static_cast<std::size_t>(index)];
    auto outcome = JSONScanner::scan(source.bytes, tree.begin, tree.end, maxDepth, [&](const JSONScanner::Event& event) {
        using Kind = JSONScanner::Event::Kind;
        if (event.kind == Kind::open) {
            // An object under callStacks is one thread's stack. Frames are objects under
            // callStackRootFrames or subFrames, and because arrays pass their key down, the
            // elements of those arrays report these keys.
            if (event.bracket == '{' && event.key == "callStacks") {
                attributed.push_back(false);
                contexts.push_back({ ContextKind::stack, attributed.size() - 1 });
            } else if (event.bracket == '{' && (event.key == "callStackRootFrames" || event.key == "subFrames") && !attributed.empty()) {
                // The scan stops after maxScannedFrames nodes and keeps what it has read.
                // Returning false makes the outcome stopped, not malformed.
                if (nodes.size() >= source.maxScannedFrames) {
                    cut = true;
                    return false;
                }
                // The innermost open frame is the parent. A frame opened with none open becomes a
                // root of the most recent stack.
                std::int64_t parent = openFrames.empty() ? -1 : static_cast<std::int64_t>(openFrames.back());
                nodes.push_back({ parent, attributed.size() - 1, {}, 0 });
                openFrames.push_back(nodes.size() - 1);
                contexts.push_back({ ContextKind::frame, nodes.size() - 1 });
            } else {
                contexts.push_back({ ContextKind::other, 0 });
            }
        } else if (event.kind == Kind::close) {
            if (!contexts.empty()) {
                if (contexts.back().kind == ContextKind::frame && !openFrames.empty())
                    openFrames.pop_back();
                contexts.pop_back();
            }
        } else if (event.key && !contexts.empty()) {
            std::string_view text = source.bytes.substr(event.valueBegin, event.valueEnd - event.valueBegin);
            const Context& context = contexts.back();
            // threadAttributed must be a bare literal; the string "true" does not count.
            if (context.kind == ContextKind::stack && *event.key == "threadAttributed" && !event.isString) {
                attributed[context.index] = text == "true";
            } else if (context.kind == ContextKind::frame) {
                Node& node = nodes[context.index];
                if (*event.key == "binaryName")
                    node.entry.name = JSONScanner::string(source.bytes, event.valueBegin, event.valueEnd);
                else if (*event.key == "binaryUUID")
                    node.entry.uuid = JSONScanner::string(source.bytes, event.valueBegin, event.valueEnd);
                else if (*event.key == "offsetIntoBinaryTextSegment")
                    node.entry.offset = decimalInteger(text);
                else if (*event.key == "sampleCount")
                    node.samples = decimalInteger(text).value_or(0);
            }
        }
        return true;
    });
    if (outcome == JSONScanner::Outcome::malformed)
        return {};
    if (cut) {
        if (source.logs)
            source.logs->append("vigil: MetricKit call stack cut at " + std::to_string(source.maxScannedFrames)
                + " frames, too long to read in full");
        // The cut can come before the last frame's members were read, so a trailing node with no
        // name, UUID or offset is dropped.
        if (!nodes.empty() && !nodes.back().entry.name && !nodes.back().entry.uuid && !nodes.back().entry.offset)
            nodes.pop_back();
    }
    std::optional<std::size_t> chosen;
    // Picks the first attributed stack, or the only stack when there is exactly one; otherwise
    // there is no path.
    for (std::size_t i = 0; i < attributed.size() && !chosen; ++i) {
        if (attributed[i])
            chosen = i;
    }
    if (!chosen && attributed.size() == 1)
        chosen = 0;
    if (!chosen)
        return {};
    // Only nodes of the chosen stack are linked into child lists; all others are ignored.
    std::vector<std::vector<std::size_t>> children(nodes.size());
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].stack != *chosen)
            continue;
        if (nodes[i].parent < 0)
            roots.push_back(i);
        else
            children[static_cast<std::size_t>(nodes[i].parent)].push_back(i);
    }
    std::vector<PathEntry> path;
    const std::vector<std::size_t>* level = &roots;
    while (!level->empty()) {
        // Ties keep the node that came first in the document, as in heaviestPath.
        std::size_t heaviest = level->front();
        for (std::size_t candidate : *level) {
            if (nodes[candidate].samples > nodes[heaviest].samples)
                heaviest = candidate;
        }
        path.push_back(nodes[heaviest].entry);
        level = &children[heaviest];
    }
    return path;
}

std::vector<VigilFrame> framesOf(const JSONValue& diagnostic, const Source& source, const std::string& appName)
{
    // A missing or non-object callStackTree gives no frames.
    const JSONValue* tree = diagnostic.find("callStackTree");
    if (!tree || !tree->asObject())
        return {};
    // A tree that cutTrees reduced to a marker is read back from the bytes by its index.
    if (auto marker = integerMember(*tree, treeMarker))
        return crashSiteFirst(scannedPath(source, *marker), appName);
    const JSONValue::Array* stacks = objectArray(*tree, "callStacks");
    if (!stacks)
        return {};
    const JSONValue* chosen = nullptr;
    for (const auto& stack : *stacks) {
        auto* flag = stack.find("threadAttributed");
        // Only a JSON boolean true marks the attributed stack, and the first such stack wins;
        // failing that, a lone stack is used.
        if (flag && flag->boolValue().value_or(false)) {
            chosen = &stack;
            break;
        }
    }
    if (!chosen && stacks->size() == 1)
        chosen = &stacks->front();
    if (!chosen)
        return {};
    return crashSiteFirst(heaviestPath(*chosen), appName);
}

std::string signalName(std::int64_t number)
{
    // Numbers 1 through 15 map to these names by position. Any other number gives "signal N", so
    // 31 gives "signal 31".
    static const char* names[] = { "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGEMT", "SIGFPE", "SIGKILL",
        "SIGBUS", "SIGSEGV", "SIGSYS", "SIGPIPE", "SIGALRM", "SIGTERM" };
    if (number >= 1 && number <= 15)
        return names[number - 1];
    return "signal " + std::to_string(number);
}

std::string exceptionName(std::int64_t type)
{
    static const char* names[] = { "EXC_BAD_ACCESS", "EXC_BAD_INSTRUCTION", "EXC_ARITHMETIC", "EXC_EMULATION", "EXC_SOFTWARE",
        "EXC_BREAKPOINT", "EXC_SYSCALL", "EXC_MACH_SYSCALL", "EXC_RPC_ALERT", "EXC_CRASH", "EXC_RESOURCE", "EXC_GUARD",
        "EXC_CORPSE_NOTIFY" };
    // Types 1 through 13 map to these names by position. Others give "EXC_" and the number, so 20
    // gives "EXC_20".
    if (type >= 1 && type <= 13)
        return names[type - 1];
    return "EXC_" + std::to_string(type);
}

// A text duration is used as given. A numeric one is written by the JSON writer, with ".0" added
// when it has no fraction or exponent, so 2 ends in "2.0 s". Anything else gives the bare message.
std::string hangMessage(const JSONValue& metadata)
{
    auto* duration = metadata.find("hangDuration");
    if (duration && duration->asString())
        return "Tela travada por " + *duration->asString();
    if (duration && duration->doubleValue()) {
        std::string number;
        JSONWriter::appendNumber(number, *duration->doubleValue());
        if (number.find_first_of(".eE") == std::string::npos)
            number += ".0";
        return "Tela travada por " + number + " s";
    }
    return "Tela travada";
}

// Returns a type and a message. An exceptionType gives its name, with a positive signal appended,
// and the termination reason as the message, so type 1 with signal 11 gives "EXC_BAD_ACCESS
// (SIGSEGV)". Without a type, a non-empty reason fills both, then a signal name stands alone, then
// a fixed text.
std::pair<std::string, std::string> crashSummary(const JSONValue& metadata)
{
    auto* reasonText = stringMember(metadata, "terminationReason");
    std::string reason = reasonText ? *reasonText : std::string();
    std::optional<std::string> signal;
    if (auto number = integerMember(metadata, "signal"); number && *number > 0)
        signal = signalName(*number);
    if (auto type = integerMember(metadata, "exceptionType")) {
        std::string name = exceptionName(*type);
        if (signal)
            name += " (" + *signal + ")";
        return { name, reason };
    }
    if (!reason.empty())
        return { reason, reason };
    if (signal)
        return { *signal, "" };
    return { "Encerrado pelo sistema", "" };
}

// Records the byte range of every callStackTree object not nested inside another, then builds
// cutDocument with each range replaced by a marker object holding its index. Any scan outcome
// other than finished gives nothing.
std::optional<Source> cutTrees(std::string_view bytes, std::string& cutDocument, std::size_t maxScannedFrames, LogBuffer* logs)
{
    Source source { bytes, {}, maxScannedFrames, logs };
    std::optional<std::pair<std::size_t, std::size_t>> pending; // depth, offset
    auto outcome = JSONScanner::scan(bytes, maxDepth, [&](const JSONScanner::Event& event) {
        if (event.kind == JSONScanner::Event::Kind::open && !pending && event.bracket == '{' && event.key == "callStackTree")
            pending = std::pair(event.depth, event.offset);
        else if (event.kind == JSONScanner::Event::Kind::close && pending && event.depth == pending->first) {
            source.trees.push_back({ pending->second, event.end });
            pending.reset();
        }
        return true;
    });
    if (outcome != JSONScanner::Outcome::finished)
        return std::nullopt;
    cutDocument.clear();
    std::size_t copied = 0;
    for (std::size_t i = 0; i < source.trees.size(); ++i) {
        // The text between trees is copied verbatim, so cutDocument differs from bytes only inside
        // the cut ranges.
        cutDocument.append(bytes.substr(copied, source.trees[i].begin - copied));
        cutDocument += "{\"" + std::string(treeMarker) + "\":" + std::to_string(i) + "}";
        copied = source.trees[i].end;
    }
    cutDocument.append(bytes.substr(copied));
    return source;
}

} // namespace

// Tries the crash-report timestamp form first, then the same form with a +0000 zone appended for
// text that has no zone, then ISO 8601 without fractional seconds.
std::optional<Date> windowTimestamp(std::string_view text)
{
    if (auto date = IPSCrashReader::parseTimestamp(text))
        return date;
    if (auto date = IPSCrashReader::parseTimestamp(std::string(text) + " +0000"))
        return date;
    return parseISO8601(text, ISO8601Fraction::forbidden);
}

Result parse(std::string_view payloadJSON, const std::string& appName, std::optional<Date> since, LogBuffer* logs)
{
    return parse(payloadJSON, appName, false, since, defaultMaxScannedFrames, logs);
}

Result parse(std::string_view payloadJSON, const std::string& appName, bool tolerantScanOnly, std::optional<Date> since,
    std::size_t maxScannedFrames, LogBuffer* logs)
{
    std::optional<JSONValue> document;
    Source source { payloadJSON, {}, maxScannedFrames, logs };
    // tolerantScanOnly skips the full parse and forces the cut-tree route.
    if (!tolerantScanOnly) {
        try {
            document = JSONValue::parse(payloadJSON);
        } catch (const JSONError&) {
        }
    }
    // When the full parse failed or was skipped, the trees are cut out and the remainder is
    // parsed, and source then carries the trees for scannedPath. If cutting fails, the payload is
    // unreadable.
    if (!document) {
        std::string cut;
        if (auto cutSource = cutTrees(payloadJSON, cut, maxScannedFrames, logs)) {
            source = *cutSource;
            try {
                document = JSONValue::parse(cut);
            } catch (const JSONError&) {
            }
        }
    }
    if (!document || !document->asObject())
        return MetricKitParseError::unreadable;
    auto* beginText = stringMember(*document, "timeStampBegin");
    auto* endText = stringMember(*document, "timeStampEnd");
    // With a since date, a payload whose window start is missing, unreadable or earlier than since
    // is dropped as a whole.
    if (since) {
        auto begin = beginText ? windowTimestamp(*beginText) : std::nullopt;
        if (!begin || *begin < *since)
            return MetricKitParseError::fromBeforeReporting;
    }
    std::optional<Date> windowEnd = endText ? windowTimestamp(*endText) : std::nullopt;
    std::vector<VigilProblem> problems;
    // Crash diagnostics are read before hang diagnostics, and i counts positions within each list
    // separately.
    for (auto [listKey, kind] : { std::pair { "crashDiagnostics", VigilReport::Kind::crash }, std::pair { "hangDiagnostics", VigilReport::Kind::hang } }) {
        const JSONValue::Array* list = objectArray(*document, listKey);
        if (!list)
            continue;
        for (std::size_t i = 0; i < list->size(); ++i) {
            const JSONValue& diagnostic = (*list)[i];
            // A missing or non-object diagnosticMetaData becomes an empty object, so the summaries
            // fall back to their defaults.
            JSONValue metadata = JSONValue(JSONObject {});
            if (auto* found = diagnostic.find("diagnosticMetaData"); found && found->asObject())
                metadata = *found;
            VigilProblem problem;
            problem.kind = kind;
            problem.frames = framesOf(diagnostic, source, appName);
            if (kind == VigilReport::Kind::hang) {
                problem.type = "Hang";
                problem.message = hangMessage(metadata);
            } else {
                std::tie(problem.type, problem.message) = crashSummary(metadata);
            }
            // Frames enter the id as uuid:offset pairs, with ? for an absent part, as in
            // "U1:4096,?:12".
            std::string framesKey;
            for (const auto& frame : problem.frames) {
                if (!framesKey.empty())
                    framesKey += ',';
                framesKey += (frame.binaryUUID ? *frame.binaryUUID : "?") + ":" + (frame.offset ? std::to_string(*frame.offset) : "?");
            }
            // The id text joins source word, kind, type, message, frames, both raw window strings
            // and the list position with "|". The position keeps two identical diagnostics in one
            // payload apart.
            problem.id = StableUUID::make(std::string(idSource) + "|" + toText(kind) + "|" + problem.type + "|" + problem.message + "|"
                + framesKey + "|" + (beginText ? *beginText : "") + "|" + (endText ? *endText : "") + "|" + std::to_string(i));
            // Every problem takes the window's end as its time, which is absent when timeStampEnd
            // is missing or unreadable.
            problem.occurredAt = windowEnd;
            problem.useLogs = VigilProblem::Logs::previousRun;
            // Metadata strings that are missing, non-string or empty are left absent.
            auto nonEmpty = [&](std::string_view key) -> std::optional<std::string> {
                auto* value = stringMember(metadata, key);
                return value && !value->empty() ? std::optional(*value) : std::nullopt;
            };
            problem.appVersion = nonEmpty("appVersion");
            problem.appBuild = nonEmpty("appBuildVersion");
            problem.osVersion = nonEmpty("osVersion");
            problems.push_back(std::move(problem));
        }
    }
    if (problems.empty())
        return MetricKitParseError::nothingToReport;
    return problems;
}

} // namespace MetricKitParser

} // namespace zephra

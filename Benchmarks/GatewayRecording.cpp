/*
 * Builds the same gateway reply on every call: a fixed-seed RecordingRandom picks words through
 * textPiece, and each generated line is one JSON object ending in a newline. The loop adds lines
 * until the body reaches the target size, choosing each line's kind from its running number. It
 * then appends four closing lines. The events field grows by one per line, so it holds the number
 * of lines in the body.
 */
#include "GatewayRecording.h"

#include "RecordingText.h"

#include <array>
#include <string_view>

namespace zephra::benchmarks {

namespace {

// The words mix quotes, backslashes, newlines, tabs, multibyte UTF-8 and U+2028, so escaping and
// line splitting are tested on awkward text.
constexpr std::array<std::string_view, 36> words = {
    "the", "gateway", "returns", "a", "value", "when", "called", "with", "config", "file", "should", "be", "read",
    "std::vector<int>", "\"quoted\"", "path/to/file.cpp", "résumé", "naïve", "—", "über", "测试", "emoji 🚀",
    "error:", "line\n", "tab\there", "back\\slash", "x", "42", "0.5", "{", "}", "TODO", "done.", "\u2028sep",
    "função", "não",
};

// The text goes through appendEscaped so its quotes, backslashes and line ends cannot break the
// JSON string or the one-object-per-line framing.
void appendDelta(std::string& out, std::string_view type, std::string_view text)
{
    out += R"({"type":")";
    out += type;
    out += R"(","text":")";
    appendEscaped(out, text);
    out += "\"}\n";
}

} // namespace

GatewayRecording makeGatewayRecording(std::size_t targetBytes)
{
    GatewayRecording recording;
    std::string& out = recording.body;
    // The last loop line can overshoot the target, and four closing lines follow, so the extra
    // room is meant to avoid a final reallocation.
    out.reserve(targetBytes + 16 * 1024);
    RecordingRandom random(0x6A7E);
    std::size_t line = 0;
    while (out.size() < targetBytes) {
        ++line;
        if (line % 5000 == 0) {
            std::string content;
            // The file content reaches at least 4000 characters before it is escaped.
            while (content.size() < 4000)
                content += textPiece(random, words) + "\n";
            out += R"({"type":"tool_use","id":"call_)" + std::to_string(line) + R"(","name":"Write","input":{"file_path":"src/file_)"
                + std::to_string(line) + R"(.txt","content":")";
            appendEscaped(out, content);
            out += "\"}}\n";
        } else if (line % 1000 == 0) {
            out += R"({"type":"usage","input":)" + std::to_string(1200 + line) + R"(,"output":)" + std::to_string(line)
                + R"(,"cacheRead":900,"cacheWrite":0})" "\n";
        } else if (line % 400 < 40) {
            appendDelta(out, "thinking_delta", textPiece(random, words));
        } else {
            appendDelta(out, "text_delta", textPiece(random, words));
        }
        // Every line, whatever its kind, counts as one event.
        ++recording.events;
    }
    out += R"({"type":"usage","input":1234,"output":5678,"cacheRead":900,"cacheWrite":12})" "\n";
    out += R"({"type":"message_stop","stopReason":"tool_use"})" "\n";
    out += R"({"type":"history_signature","signature":"c2lnbmF0dXJlLWJlbmNo"})" "\n";
    out += R"({"type":"cost","credits":42})" "\n";
    // Counts the four closing lines.
    recording.events += 4;
    return recording;
}

} // namespace zephra::benchmarks

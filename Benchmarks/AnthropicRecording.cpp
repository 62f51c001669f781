#include "AnthropicRecording.h"

#include "RecordingText.h"

#include <array>
#include <string_view>

namespace zephra::benchmarks {

namespace {

constexpr std::array<std::string_view, 40> words = {
    "the", "function", "returns", "a", "value", "when", "called", "with", "an", "argument", "config", "file",
    "should", "be", "read", "before", "writing", "std::vector<int>", "\"quoted\"", "path/to/file.cpp", "résumé",
    "naïve", "—", "über", "测试", "emoji 🚀", "error:", "line\n", "tab\there", "back\\slash", "x", "y", "42",
    "0.5", "{", "}", "(", ")", "TODO", "done.",
};

void appendEvent(std::string& out, std::string_view name, std::string_view data)
{
    out += "event: ";
    out += name;
    out += "\ndata: ";
    out += data;
    out += "\n\n";
}

void appendTextDelta(std::string& out, std::size_t index, std::string_view piece)
{
    std::string data = R"({"type":"content_block_delta","index":)" + std::to_string(index)
        + R"(,"delta":{"type":"text_delta","text":")";
    appendEscaped(data, piece);
    data += "\"}}";
    appendEvent(out, "content_block_delta", data);
}

void appendBlockStart(std::string& out, std::size_t index, std::string_view block)
{
    appendEvent(out, "content_block_start",
        R"({"type":"content_block_start","index":)" + std::to_string(index) + R"(,"content_block":)" + std::string(block)
            + "}");
}

void appendBlockStop(std::string& out, std::size_t index)
{
    appendEvent(out, "content_block_stop", R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}");
}

void appendToolCall(std::string& out, std::size_t index, RecordingRandom& random)
{
    std::string id = "toolu_bench_" + std::to_string(index);
    appendBlockStart(out, index, R"({"type":"tool_use","id":")" + id + R"(","name":"Write","input":{}})");
    std::string content;
    while (content.size() < 4000)
        content += textPiece(random, words) + "\n";
    std::string input = R"({"file_path":"/tmp/bench/file_)" + std::to_string(index) + R"(.txt","content":")";
    appendEscaped(input, content);
    input += "\"}";
    for (std::size_t at = 0; at < input.size();) {
        std::size_t length = 10 + random.below(40);
        // The service never cuts a character in two.
        while (at + length < input.size() && (static_cast<unsigned char>(input[at + length]) & 0xC0) == 0x80)
            ++length;
        std::string data = R"({"type":"content_block_delta","index":)" + std::to_string(index)
            + R"(,"delta":{"type":"input_json_delta","partial_json":")";
        appendEscaped(data, std::string_view(input).substr(at, length));
        data += "\"}}";
        appendEvent(out, "content_block_delta", data);
        at += length;
    }
    appendBlockStop(out, index);
}

} // namespace

AnthropicRecording makeAnthropicRecording(std::size_t targetBytes)
{
    constexpr std::size_t toolCalls = 5;
    AnthropicRecording recording;
    std::string& out = recording.body;
    out.reserve(targetBytes + (1 << 16));
    RecordingRandom random(0x5EED);

    appendEvent(out, "message_start",
        R"({"type":"message_start","message":{"id":"msg_bench","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":1200,"cache_creation_input_tokens":0,"cache_read_input_tokens":800,"output_tokens":1}}})");
    appendEvent(out, "ping", R"({"type": "ping"})");

    std::size_t index = 0;
    std::size_t segment = targetBytes / (toolCalls + 1);
    for (std::size_t part = 0; part <= toolCalls; ++part) {
        appendBlockStart(out, index, R"({"type":"text","text":""})");
        std::size_t segmentEnd = segment * (part + 1);
        while (out.size() < segmentEnd) {
            appendTextDelta(out, index, textPiece(random, words));
            ++recording.textDeltas;
        }
        appendBlockStop(out, index);
        ++index;
        if (part < toolCalls) {
            appendToolCall(out, index++, random);
            ++recording.toolCalls;
        }
    }

    appendEvent(out, "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":)"
            + std::to_string(recording.textDeltas * 12) + "}}");
    appendEvent(out, "message_stop", R"({"type":"message_stop"})");
    return recording;
}

} // namespace zephra::benchmarks

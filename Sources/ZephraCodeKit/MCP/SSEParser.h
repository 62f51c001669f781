#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One event of a "text/event-stream" body.
struct SSEEvent {
    // The last "event" field; absent when the event had none.
    std::optional<std::string> event;
    // The data lines joined with "\n".
    std::string data;
    // The last "id" field; absent when the event had none.
    std::optional<std::string> id;

    bool operator==(const SSEEvent&) const = default;
};

// Turns the bytes of an event stream into events, incrementally: chunks may
// end anywhere (inside a line, between CR and LF, inside a UTF-8 character).
// CR, LF and CR LF each end a line; a blank line dispatches the pending event
// when it has data. Text is decoded once per line, invalid UTF-8 as U+FFFD.
// Whatever is pending when the stream ends is dropped.
//
// A line longer than `maxLineBytes`, or an event whose data grows past
// `maxEventBytes`, throws MCPError::invalidResponse: a server cannot make us
// hold an unbounded line or event.
class SSEParser {
public:
    static constexpr std::size_t defaultMaxLineBytes = 32 * 1024 * 1024;
    static constexpr std::size_t defaultMaxEventBytes = 32 * 1024 * 1024;

    explicit SSEParser(std::size_t maxLineBytes = defaultMaxLineBytes, std::size_t maxEventBytes = defaultMaxEventBytes)
        : m_maxLineBytes(maxLineBytes)
        , m_maxEventBytes(maxEventBytes)
    {
    }

    // The events the chunk completed, in order.
    std::vector<SSEEvent> feed(std::string_view bytes);
    // Feeds the chunk and appends the events it completes to `events`.
    void feed(std::string_view bytes, std::vector<SSEEvent>& events);
    void feed(char byte, std::vector<SSEEvent>& events) { feed(std::string_view(&byte, 1), events); }

private:
    void finishLine(std::vector<SSEEvent>& events);

    std::size_t m_maxLineBytes;
    std::size_t m_maxEventBytes;
    std::string m_line;
    bool m_lastWasCR = false;
    std::optional<std::string> m_event;
    std::optional<std::string> m_id;
    std::vector<std::string> m_dataLines;
    std::size_t m_dataBytes = 0;
};

} // namespace zephra

#include "ZephraCodeKit/MCP/SSEParser.h"

#include "ZephraCodeKit/MCP/MCPError.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>

namespace zephra {

std::vector<SSEEvent> SSEParser::feed(std::string_view bytes)
{
    std::vector<SSEEvent> events;
    feed(bytes, events);
    return events;
}

void SSEParser::feed(std::string_view bytes, std::vector<SSEEvent>& events)
{
    std::size_t position = 0;
    while (position < bytes.size()) {
        char byte = bytes[position];
        if (byte == '\r') {
            m_lastWasCR = true;
            finishLine(events);
            ++position;
            continue;
        }
        if (byte == '\n') {
            if (m_lastWasCR)
                m_lastWasCR = false;
            else
                finishLine(events);
            ++position;
            continue;
        }
        m_lastWasCR = false;
        // Copy the run up to the next line end in one go.
        std::size_t end = bytes.find_first_of("\r\n", position);
        if (end == std::string_view::npos)
            end = bytes.size();
        if (m_line.size() + (end - position) > m_maxLineBytes)
            throw MCPError::invalidResponse(
                "an event-stream line is longer than " + std::to_string(m_maxLineBytes) + " bytes");
        m_line.append(bytes.substr(position, end - position));
        position = end;
    }
}

void SSEParser::finishLine(std::vector<SSEEvent>& events)
{
    std::string text = utf8::decodeLossy(m_line);
    m_line.clear();
    if (text.empty()) {
        if (!m_dataLines.empty()) {
            SSEEvent event { std::move(m_event), {}, std::move(m_id) };
            for (std::size_t index = 0; index < m_dataLines.size(); ++index) {
                if (index > 0)
                    event.data += '\n';
                event.data += m_dataLines[index];
            }
            events.push_back(std::move(event));
        }
        m_event.reset();
        m_id.reset();
        m_dataLines.clear();
        m_dataBytes = 0;
        return;
    }
    if (text.front() == ':')
        return;
    std::string name;
    std::string value;
    auto colon = text.find(':');
    if (colon == std::string::npos) {
        name = std::move(text);
    } else {
        name = text.substr(0, colon);
        std::size_t start = colon + 1;
        if (start < text.size() && text[start] == ' ')
            ++start;
        value = text.substr(start);
    }
    if (name == "event") {
        m_event = std::move(value);
    } else if (name == "data") {
        m_dataBytes += value.size() + 1;
        if (m_dataBytes > m_maxEventBytes)
            throw MCPError::invalidResponse(
                "an event of the event stream is larger than " + std::to_string(m_maxEventBytes) + " bytes");
        m_dataLines.push_back(std::move(value));
    } else if (name == "id") {
        m_id = std::move(value);
    }
}

} // namespace zephra

/*
 * Keeps one tab's record of shell activity, built from its output and the user's typing. receive
 * passes each chunk through the scanner: ordinary bytes go to the renderer and into a bounded
 * history. Marks drive the starting, idle, typing, running and exited states, open and close
 * command records, and yield Started, Finished and Prompt events. userTyped moves the same state
 * from keystrokes. A record's offsets count bytes of the whole stream, m_dropped of them already
 * trimmed, so outputText can clamp them to what is left.
 */
#include "ZephraAppKit/Terminal/TerminalLedger.h"

#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>

namespace zephra {

TerminalLedger::TerminalLedger(std::size_t historyLimit, std::optional<std::string> nonce, Clock now)
    : m_scanner(std::move(nonce))
    , m_historyLimit(historyLimit)
    , m_now(std::move(now))
{
}

TerminalLedger::Received TerminalLedger::receive(std::string_view chunk)
{
    Received result;
    for (auto& piece : m_scanner.scan(chunk)) {
        if (auto* mark = std::get_if<ShellMark>(&piece.value)) {
            // Any mark seen, even one that changes nothing, makes the tab count as integrated.
            m_hasIntegration = true;
            if (auto event = apply(*mark))
                result.events.push_back(std::move(*event));
            continue;
        }
        const auto& bytes = std::get<std::string>(piece.value);
        result.render += bytes;
        keep(bytes);
    }
    return result;
}

// When the live part exceeds the limit, the head moves past the excess plus at most three UTF-8
// continuation bytes; with limit 10 and 12 live bytes it moves 2 bytes or more. The dead prefix is
// erased only once it reaches a quarter of the limit (250 for 1000), so each erase is paid for by
// many appends; limits below 4 erase it every time.
void TerminalLedger::keep(std::string_view bytes)
{
    m_ring.append(bytes);
    std::size_t live = m_ring.size() - m_head;
    if (live > m_historyLimit) {
        std::size_t cut = m_head + (live - m_historyLimit);
        // Never leave the history starting inside a character.
        for (int i = 0; i < 3 && cut < m_ring.size() && utf8::isContinuation(static_cast<unsigned char>(m_ring[cut])); ++i)
            ++cut;
        m_dropped += static_cast<std::int64_t>(cut - m_head);
        m_head = cut;
    }
    bool compact = m_historyLimit >= 4 ? m_head >= m_historyLimit / 4 : m_head > 0;
    if (compact) {
        m_ring.erase(0, m_head);
        m_head = 0;
    }
}

TerminalCommandRecord* TerminalLedger::record(std::int64_t id)
{
    auto found = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) { return r.id == id; });
    return found == m_records.end() ? nullptr : &*found;
}

const TerminalCommandRecord* TerminalLedger::record(std::int64_t id) const
{
    auto found = std::find_if(m_records.begin(), m_records.end(), [&](const auto& r) { return r.id == id; });
    return found == m_records.end() ? nullptr : &*found;
}

// Bytes typed before this prompt appeared make it start in typing; otherwise the state becomes
// idle unless the user is already typing.
void TerminalLedger::promptSeen()
{
    if (m_typeahead) {
        m_state = TerminalState::typing();
        m_typeahead = false;
    } else if (!m_state.is(TerminalState::Kind::typing)) {
        m_state = TerminalState::idle();
    }
}

std::optional<TerminalLedger::Event> TerminalLedger::apply(const ShellMark& mark)
{
    using Kind = TerminalState::Kind;
    if (const auto* start = std::get_if<ShellMark::CommandStart>(&mark.value)) {
        TerminalCommandRecord record;
        record.id = m_nextID++;
        // A mark without a decodable command gives an empty command line.
        record.command = start->command.value_or("");
        record.directory = start->directory;
        record.startedAt = m_now();
        record.outputStart = outputOffset();
        m_records.push_back(record);
        m_state = TerminalState::running(record.id);
        return Event { Event::Started { std::move(record) } };
    }
    if (const auto* end = std::get_if<ShellMark::CommandEnd>(&mark.value)) {
        // A D mark outside running, or for a record that cannot be found, is ignored, so a stray
        // or repeated D makes no event.
        if (!m_state.is(Kind::running))
            return std::nullopt;
        auto* running = record(m_state.record);
        if (!running)
            return std::nullopt;
        running->endedAt = m_now();
        running->exitCode = end->exitStatus;
        running->outputEnd = outputOffset();
        m_state = TerminalState::idle();
        return Event { Event::Finished { *running } };
    }
    if (std::holds_alternative<ShellMark::PromptStart>(mark.value)) {
        switch (m_state.kind) {
        // Both hook scripts print D before A, so the running command is normally closed before its
        // prompt arrives.
        case Kind::running:
            return std::nullopt;
        case Kind::idle:
        case Kind::typing:
            promptSeen();
            return Event { Event::Prompt {} };
        // The first prompt after start or exit makes no Prompt event; it only settles the state
        // into idle, or typing when bytes came early.
        case Kind::starting:
        case Kind::exited:
            m_state = TerminalState::idle();
            if (m_typeahead) {
                m_state = TerminalState::typing();
                m_typeahead = false;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void TerminalLedger::userTyped(std::string_view bytes)
{
    using Kind = TerminalState::Kind;
    // 0x03 is Ctrl-C and 0x0D is Return. While a command runs, Ctrl-C flags its record as
    // interrupted and any other byte becomes typeahead for the next prompt. When idle, any other
    // byte begins typing; while typing, either one goes back to idle.
    for (char c : bytes) {
        switch (m_state.kind) {
        case Kind::running:
            if (c == 0x03) {
                if (auto* running = record(m_state.record))
                    running->interruptedByUser = true;
            } else {
                m_typeahead = true;
            }
            break;
        case Kind::starting:
            m_typeahead = true;
            break;
        case Kind::idle:
            if (c != 0x03 && c != 0x0D)
                m_state = TerminalState::typing();
            break;
        case Kind::typing:
            if (c == 0x03 || c == 0x0D)
                m_state = TerminalState::idle();
            break;
        case Kind::exited:
            break;
        }
    }
}

std::vector<TerminalLedger::Event> TerminalLedger::shellExited(std::optional<std::int32_t> status)
{
    std::vector<Event> events;
    // A command still running is closed with an unknown status first, so listeners see Finished
    // before ShellExited.
    if (m_state.is(TerminalState::Kind::running)) {
        if (auto event = apply(ShellMark::commandEnd(std::nullopt)))
            events.push_back(std::move(*event));
    }
    m_state = TerminalState::exited(status);
    events.push_back(Event { Event::ShellExited { status } });
    return events;
}

// Only what is still kept is returned. A start already trimmed is raised to m_dropped, and an
// unfinished command runs to the current offset. With 100 bytes dropped, head 0, 50 live bytes and
// a record spanning 80 to 130, the text runs from index 0 to 30. The clamp keeps both indices
// within the live part, and `to` never falls below `from`.
std::optional<std::string> TerminalLedger::outputText(std::int64_t id) const
{
    const auto* found = record(id);
    if (!found)
        return std::nullopt;
    std::int64_t start = std::max(found->outputStart, m_dropped);
    std::int64_t end = found->outputEnd.value_or(outputOffset());
    auto index = [&](std::int64_t offset) {
        std::int64_t live = static_cast<std::int64_t>(m_ring.size() - m_head);
        return static_cast<std::size_t>(std::clamp<std::int64_t>(offset - m_dropped, 0, live)) + m_head;
    };
    std::size_t from = index(start);
    std::size_t to = std::max(from, index(end));
    return TerminalText::clean(std::string_view(m_ring).substr(from, to - from));
}

// The whole kept history is cleaned first and then cut to the last maxLines lines and maxBytes
// bytes.
TerminalText::Tail TerminalLedger::tailText(std::size_t maxLines, std::size_t maxBytes) const
{
    return TerminalText::tail(TerminalText::clean(history()), maxLines, maxBytes);
}

} // namespace zephra

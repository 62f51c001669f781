/*
 * Separates the integration's OSC 133 marks from a tab's raw output. scan looks for ESC ']', uses
 * terminator to find BEL or ESC '\', and asks mark to parse the payload. Only when a mark results
 * is the ordinary run cut there; every other sequence stays inside the run of bytes. An unfinished
 * sequence at a chunk's end is kept in m_pending and put in front of the next chunk, so chunks
 * must arrive in stream order.
 */
#include "ZephraAppKit/Terminal/ShellMarkScanner.h"

#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <charconv>
#include <map>

namespace zephra {

namespace {

constexpr char escape = 0x1B;
constexpr char bell = 0x07;

// Splits at every ';' and keeps empty fields, so the result always has at least one element;
// "D;0;" gives "D", "0", "".
std::vector<std::string_view> fields(std::string_view text)
{
    std::vector<std::string_view> result;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            result.push_back(text.substr(start));
            return result;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Takes an optional sign followed by one or more digits only. "+7" gives 7, "-1" gives -1, and "",
// "+" and "1x" give nothing. from_chars reports values outside int32 as an error, which also gives
// nothing.
std::optional<std::int32_t> decimal(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // from_chars takes "-" but not "+".
    std::string_view parsed = text.front() == '+' ? text.substr(1) : text;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc() || end != parsed.data() + parsed.size())
        return std::nullopt;
    return value;
}

} // namespace

ShellMarkScanner::ShellMarkScanner(std::optional<std::string> nonce)
    : m_nonce(std::move(nonce))
{
}

std::vector<ShellMarkScanner::Piece> ShellMarkScanner::scan(std::string_view input)
{
    // The held bytes are taken out first so the member can receive a new tail at the end; `held`
    // then owns the joined bytes that `buffer` views.
    std::string held = std::move(m_pending);
    m_pending.clear();
    std::string_view buffer = input;
    if (!held.empty()) {
        held.append(input);
        buffer = held;
    }

    std::vector<Piece> pieces;
    std::string text;
    auto closeText = [&] {
        if (!text.empty())
            pieces.push_back(Piece::bytes(std::move(text)));
        text.clear();
    };

    std::size_t position = 0;
    std::size_t runStart = 0; // ordinary bytes from here to `position` not yet copied
    std::optional<std::size_t> holdFrom;
    auto flushRun = [&](std::size_t end) {
        text.append(buffer.substr(runStart, end - runStart));
        runStart = end;
    };
    while (position < buffer.size()) {
        std::size_t next = buffer.find(escape, position);
        if (next == std::string_view::npos) {
            position = buffer.size();
            break;
        }
        position = next;
        // A lone ESC as the last byte could begin a mark, so it is held for the next chunk.
        if (position + 1 == buffer.size()) {
            holdFrom = position;
            break;
        }
        // Only ESC ']' can start a mark; any other escape stays in the run of ordinary bytes.
        if (buffer[position + 1] != ']') {
            ++position;
            continue;
        }
        auto end = terminator(buffer, position + 2);
        if (!end) {
            // Counting from the ESC, a sequence longer than maxPending is given up. Jumping to the
            // end lets flushRun release it as text, so 70000 bytes after ESC with no terminator go
            // out at once.
            if (buffer.size() - position > maxPending) {
                position = buffer.size();
            } else {
                holdFrom = position;
            }
            break;
        }
        auto found = mark(buffer.substr(position + 2, end->second - (position + 2)), m_nonce);
        // A sequence that is not one of our marks (another OSC, another nonce, an unknown kind) is
        // skipped but left in the run, so the emulator still gets it.
        if (found) {
            flushRun(position);
            closeText();
            pieces.push_back(Piece::mark(std::move(*found)));
            runStart = end->first;
        }
        position = end->first;
    }
    // Bytes from a held sequence onward are left out here, so they are emitted only once, after
    // the next chunk completes them.
    flushRun(holdFrom.value_or(buffer.size()));
    closeText();
    if (holdFrom)
        m_pending.assign(buffer.substr(*holdFrom));
    return pieces;
}

// An ESC as the final byte means the end is still unknown, because the next chunk may start with
// '\'. An ESC followed by anything else is not a terminator, and the search goes on.
std::optional<std::pair<std::size_t, std::size_t>> ShellMarkScanner::terminator(std::string_view bytes, std::size_t from)
{
    for (std::size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] == bell)
            return std::pair { i + 1, i };
        if (bytes[i] == escape) {
            if (i + 1 == bytes.size())
                return std::nullopt;
            if (bytes[i + 1] == '\\')
                return std::pair { i + 2, i };
        }
    }
    return std::nullopt;
}

// When a nonce is given, any field after "133;" must equal "zephra=<nonce>" exactly, wherever it
// appears. In C marks a later duplicate key replaces an earlier one, and a missing or undecodable
// command or directory stays empty. Unknown kinds give nothing.
std::optional<ShellMark> ShellMarkScanner::mark(std::string_view payload, const std::optional<std::string>& nonce)
{
    std::string text = utf8::decodeLossy(payload);
    std::string_view view = text;
    if (!view.starts_with("133;"))
        return std::nullopt;
    auto parts = fields(view.substr(4));
    if (nonce) {
        std::string wanted = "zephra=" + *nonce;
        bool tagged = false;
        for (auto field : parts)
            tagged = tagged || field == wanted;
        if (!tagged)
            return std::nullopt;
    }
    std::string_view kind = parts.front();
    if (kind == "A")
        return ShellMark::promptStart();
    if (kind == "B")
        return ShellMark::promptEnd();
    if (kind == "C") {
        std::map<std::string_view, std::string_view> values;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            auto equals = parts[i].find('=');
            if (equals != std::string_view::npos)
                values[parts[i].substr(0, equals)] = parts[i].substr(equals + 1);
        }
        auto value = [&](std::string_view key) -> std::optional<std::string> {
            auto found = values.find(key);
            if (found == values.end())
                return std::nullopt;
            return std::string(found->second);
        };
        return ShellMark::commandStart(decode(value("zephra_cmd64")), decode(value("zephra_cwd64")));
    }
    if (kind == "D") {
        // Without a nonce a bare "133;D" has no status field and ends with an unknown status; with
        // one, the tag field guarantees at least two fields.
        if (parts.size() < 2)
            return ShellMark::commandEnd(std::nullopt);
        return ShellMark::commandEnd(decimal(parts[1]));
    }
    return std::nullopt;
}

// An absent field or invalid base64 gives nothing, while decoded bytes that are not UTF-8 are
// repaired rather than rejected.
std::optional<std::string> ShellMarkScanner::decode(const std::optional<std::string>& field)
{
    if (!field)
        return std::nullopt;
    auto bytes = base64::decode(*field);
    if (!bytes)
        return std::nullopt;
    return utf8::decodeLossy(*bytes);
}

} // namespace zephra

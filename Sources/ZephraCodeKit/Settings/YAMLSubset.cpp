#include "ZephraCodeKit/Settings/YAMLSubset.h"

#include "ZephraModelKit/Support/UTF8.h"

#include "ZephraModelKit/Support/Text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include <locale.h>

// One pass over the lines with a position that never moves back. Each
// structure function stops, without consuming it, at the first line that does
// not belong to it; the caller decides whether that line continues an
// enclosing structure or is "unexpected content".

namespace zephra::YAMLSubset {

ParseError::ParseError(int line, std::string message)
    : line(line)
    , message(std::move(message))
{
    m_description = description();
}

std::string ParseError::description() const { return "line " + std::to_string(line) + ": " + message; }

namespace {

struct Line {
    int number = 0;
    std::size_t indent = 0;
    std::string raw;
    std::string content;
};

enum class BlockKind { literal, folded };
enum class Chomping { clip, strip, keep };
struct BlockStyle {
    BlockKind kind;
    Chomping chomping;
};

struct KeyValue {
    std::string key;
    std::string value;
};

// Quote tracking shared by the comment, key and flow scans: a quote of one
// kind toggles its flag unless the walk is inside the other kind.
struct QuoteState {
    bool single = false;
    bool dbl = false;
    void step(char c)
    {
        if (c == '\'' && !dbl)
            single = !single;
        else if (c == '"' && !single)
            dbl = !dbl;
    }
    bool outside() const { return !single && !dbl; }
};

std::string trimmed(std::string_view text) { return std::string(text::trimmingWhitespace(text)); }

std::string stripComment(std::string_view raw)
{
    QuoteState quotes;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '#' && quotes.outside() && (i == 0 || raw[i - 1] == ' '))
            return std::string(raw.substr(0, i));
        quotes.step(c);
    }
    return std::string(raw);
}

std::string unquote(std::string_view text)
{
    if (text.size() < 2 || text.front() != text.back() || (text.front() != '"' && text.front() != '\''))
        return std::string(text);
    std::string_view inner = text.substr(1, text.size() - 2);
    std::string out;
    if (text.front() == '\'') {
        for (std::size_t i = 0; i < inner.size(); ++i) {
            out += inner[i];
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'')
                ++i;
        }
        return out;
    }
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '\\') {
            out += inner[i];
            continue;
        }
        if (++i == inner.size())
            break;
        char escaped = inner[i];
        out += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    }
    return out;
}

std::optional<KeyValue> splitKey(std::string_view content)
{
    QuoteState quotes;
    for (std::size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c == ':' && quotes.outside() && (i + 1 == content.size() || content[i + 1] == ' ')) {
            std::string key = unquote(trimmed(content.substr(0, i)));
            if (key.empty())
                return std::nullopt;
            return KeyValue { std::move(key), trimmed(content.substr(i + 1)) };
        }
        quotes.step(c);
    }
    return std::nullopt;
}

std::optional<BlockStyle> blockScalarStyle(std::string_view value)
{
    if (value.empty() || (value[0] != '|' && value[0] != '>'))
        return std::nullopt;
    BlockKind kind = value[0] == '|' ? BlockKind::literal : BlockKind::folded;
    std::string_view rest = value.substr(1);
    if (rest.empty())
        return BlockStyle { kind, Chomping::clip };
    if (rest == "-")
        return BlockStyle { kind, Chomping::strip };
    if (rest == "+")
        return BlockStyle { kind, Chomping::keep };
    return std::nullopt;
}

std::optional<std::int64_t> integerValue(std::string_view text)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    // Parsed with its sign so that the most negative value fits.
    std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

std::optional<double> fractionalValue(std::string_view text)
{
    if (text.find('.') == std::string_view::npos || text.empty() || text::isWhitespaceOrNewline(text[0]))
        return std::nullopt;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    std::string copy(text);
    char* end = nullptr;
    double value = strtod_l(copy.c_str(), &end, cLocale);
    // "1.0e999" converts completely, to infinity, which no JSON value can
    // hold: such text stays text, as "inf" does.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

JSONValue scalar(std::string_view text)
{
    if (!text.empty() && (text[0] == '"' || text[0] == '\''))
        return JSONValue(unquote(text));
    if (text == "true")
        return JSONValue(true);
    if (text == "false")
        return JSONValue(false);
    if (text == "null" || text == "~" || text.empty())
        return JSONValue();
    if (auto integer = integerValue(text))
        return JSONValue(*integer);
    if (auto fractional = fractionalValue(text))
        return JSONValue(*fractional);
    return JSONValue(text);
}

std::vector<std::string> splitFlow(std::string_view inner)
{
    std::vector<std::string> items;
    QuoteState quotes;
    std::string current;
    auto finish = [&] {
        std::string item = trimmed(current);
        if (!item.empty())
            items.push_back(std::move(item));
        current.clear();
    };
    for (char c : inner) {
        if (c == ',' && quotes.outside()) {
            finish();
            continue;
        }
        quotes.step(c);
        current += c;
    }
    finish();
    return items;
}

JSONValue parseInline(std::string_view text, int line)
{
    if (!text.starts_with("["))
        return scalar(text);
    if (!text.ends_with("]") || text.size() < 2)
        throw ParseError(line, "unterminated flow sequence");
    JSONValue::Array elements;
    for (const auto& item : splitFlow(text.substr(1, text.size() - 2)))
        elements.push_back(parseInline(item, line));
    return JSONValue(std::move(elements));
}

bool isDashLine(const Line& line) { return line.content == "-" || line.content.starts_with("- "); }

std::size_t leadingSpaces(std::string_view raw)
{
    std::size_t count = 0;
    while (count < raw.size() && raw[count] == ' ')
        ++count;
    return count;
}

std::size_t frontWhitespaceBytes(std::string_view text)
{
    std::string_view rest = text::trimmingWhitespace(text);
    return rest.empty() ? text.size() : static_cast<std::size_t>(rest.data() - text.data());
}

// Characters, not bytes, up to a byte offset.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char c : text) {
        if (!utf8::isContinuation(c))
            ++count;
    }
    return count;
}

class Parser {
public:
    explicit Parser(std::vector<Line> lines)
        : m_lines(std::move(lines))
    {
    }

    JSONValue parseDocument()
    {
        auto first = nextSignificant(0);
        if (!first)
            return JSONValue(JSONValue::Object());
        const Line& line = m_lines[*first];
        JSONValue result = isDashLine(line) ? parseSequence(*first, line.indent) : parseMapping(*first, line.indent);
        if (auto rest = nextSignificant(m_position))
            throw ParseError(m_lines[*rest].number, "unexpected content");
        return result;
    }

private:
    std::optional<std::size_t> nextSignificant(std::size_t from) const
    {
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            if (!m_lines[i].content.empty())
                return i;
        }
        return std::nullopt;
    }

    JSONValue parseNested(std::size_t at)
    {
        const Line& line = m_lines[at];
        return isDashLine(line) ? parseSequence(at, line.indent) : parseMapping(at, line.indent);
    }

    JSONValue parseMapping(std::size_t start, std::size_t indent)
    {
        JSONValue::Object object;
        std::size_t i = start;
        while (true) {
            auto at = nextSignificant(i);
            if (!at) {
                i = m_lines.size();
                break;
            }
            i = *at;
            const Line& line = m_lines[i];
            if (line.indent != indent || isDashLine(line))
                break;
            auto entry = splitKey(line.content);
            if (!entry)
                throw ParseError(line.number, "expected 'key: value'");
            JSONValue value;
            std::size_t next = i + 1;
            if (entry->value.empty()) {
                auto following = nextSignificant(i + 1);
                if (following && m_lines[*following].indent > indent) {
                    value = parseNested(*following);
                    next = m_position;
                } else if (following && m_lines[*following].indent == indent && isDashLine(m_lines[*following])) {
                    value = parseSequence(*following, indent);
                    next = m_position;
                }
            } else if (auto style = blockScalarStyle(entry->value)) {
                auto [text, after] = readBlockScalar(i + 1, indent, *style);
                value = JSONValue(std::move(text));
                next = after;
            } else if (auto folded = foldPlainScalar(entry->value, i + 1, indent)) {
                value = JSONValue(std::move(folded->first));
                next = folded->second;
            } else {
                value = parseInline(entry->value, line.number);
            }
            object.set(std::move(entry->key), std::move(value));
            i = next;
            m_position = i;
        }
        m_position = std::max(m_position, i);
        return JSONValue(std::move(object));
    }

    JSONValue parseSequence(std::size_t start, std::size_t indent)
    {
        JSONValue::Array items;
        std::size_t i = start;
        while (true) {
            auto at = nextSignificant(i);
            if (!at) {
                i = m_lines.size();
                break;
            }
            i = *at;
            Line& line = m_lines[i];
            if (line.indent != indent || !isDashLine(line))
                break;
            std::string itemText = line.content == "-" ? std::string() : trimmed(std::string_view(line.content).substr(2));
            JSONValue item;
            std::size_t next = i + 1;
            if (itemText.empty()) {
                auto following = nextSignificant(i + 1);
                if (following && m_lines[*following].indent > indent) {
                    item = parseNested(*following);
                    next = m_position;
                }
            } else if (splitKey(itemText) && itemText[0] != '"' && itemText[0] != '\'' && itemText[0] != '[') {
                // A mapping that starts on the dash line: its column is where the item text begins.
                std::string_view raw = line.raw;
                std::size_t contentStart = frontWhitespaceBytes(raw);
                std::size_t itemOffset = contentStart + 2 + frontWhitespaceBytes(raw.substr(contentStart + 2));
                line.indent = characterCount(raw.substr(0, itemOffset));
                line.content = itemText;
                item = parseMapping(i, line.indent);
                next = m_position;
            } else if (auto folded = foldPlainScalar(itemText, i + 1, indent)) {
                item = JSONValue(std::move(folded->first));
                next = folded->second;
            } else {
                item = parseInline(itemText, line.number);
            }
            items.push_back(std::move(item));
            i = next;
            m_position = i;
        }
        m_position = std::max(m_position, i);
        return JSONValue(std::move(items));
    }

    std::optional<std::pair<std::string, std::size_t>> foldPlainScalar(
        const std::string& text, std::size_t from, std::size_t parentIndent) const
    {
        if (text.empty() || text[0] == '"' || text[0] == '\'' || text[0] == '[')
            return std::nullopt;
        std::string result = text;
        bool appended = false;
        std::size_t i = from;
        while (true) {
            std::size_t blanks = 0;
            std::size_t k = i;
            while (k < m_lines.size() && m_lines[k].content.empty()) {
                ++blanks;
                ++k;
            }
            if (k == m_lines.size())
                break;
            const Line& line = m_lines[k];
            if (line.indent <= parentIndent || splitKey(line.content) || isDashLine(line))
                break;
            result += blanks == 0 ? std::string(" ") : std::string(blanks, '\n');
            result += line.content;
            appended = true;
            i = k + 1;
        }
        if (!appended)
            return std::nullopt;
        return std::pair { std::move(result), i };
    }

    std::pair<std::string, std::size_t> readBlockScalar(std::size_t from, std::size_t parentIndent, BlockStyle style) const
    {
        std::vector<std::string> collected;
        std::optional<std::size_t> blockIndent;
        std::size_t i = from;
        for (; i < m_lines.size(); ++i) {
            const Line& line = m_lines[i];
            if (text::trimmingWhitespace(line.raw).empty()) {
                collected.emplace_back();
                continue;
            }
            if (line.indent <= parentIndent)
                break;
            if (!blockIndent)
                blockIndent = line.indent;
            else if (line.indent < *blockIndent)
                break;
            collected.push_back(line.raw.substr(*blockIndent));
        }
        std::size_t trailing = 0;
        while (!collected.empty() && collected.back().empty()) {
            collected.pop_back();
            ++trailing;
        }
        std::string text;
        if (style.kind == BlockKind::literal) {
            for (std::size_t n = 0; n < collected.size(); ++n) {
                if (n > 0)
                    text += '\n';
                text += collected[n];
            }
        } else if (!collected.empty()) {
            text = collected[0].empty() ? "\n" : collected[0];
            for (std::size_t n = 1; n < collected.size(); ++n) {
                if (collected[n].empty()) {
                    text += '\n';
                    continue;
                }
                if (!collected[n - 1].empty())
                    text += ' ';
                text += collected[n];
            }
        }
        switch (style.chomping) {
        case Chomping::clip:
            if (!collected.empty())
                text += '\n';
            break;
        case Chomping::strip:
            break;
        case Chomping::keep:
            text += std::string(trailing + (collected.empty() ? 0 : 1), '\n');
            break;
        }
        return { std::move(text), i };
    }

    std::vector<Line> m_lines;
    std::size_t m_position = 0;
};

std::vector<Line> splitLines(std::string_view text)
{
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        normalized += text[i];
    }
    std::vector<Line> lines;
    std::string_view rest = normalized;
    int number = 1;
    while (true) {
        auto end = rest.find('\n');
        std::string_view raw = rest.substr(0, end);
        Line line;
        line.number = number++;
        line.indent = leadingSpaces(raw);
        line.raw = std::string(raw);
        line.content = trimmed(stripComment(raw));
        lines.push_back(std::move(line));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

JSONValue parse(std::string_view text)
{
    Parser parser(splitLines(text));
    return parser.parseDocument();
}

} // namespace zephra::YAMLSubset

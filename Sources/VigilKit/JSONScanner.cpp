/*
 * Implements the tree-free JSON walk. scan keeps a stack of open containers, each holding the key
 * it currently sits under, and reports every bracket, string value and literal to the visitor.
 * Keys are consumed silently and stored on the innermost object, and an array copies its parent's
 * key. A visitor returning false ends the walk as stopped, and string decodes a content range only
 * when a caller asks.
 */
#include "VigilKit/JSONScanner.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <cassert>
#include <vector>

namespace zephra::JSONScanner {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct Container {
    char bracket;
    std::optional<std::string> key;
};

// The view points into the stack entry, so it stays valid only until the stack next changes, which
// is after the visitor has returned.
std::optional<std::string_view> keyOf(const std::vector<Container>& stack)
{
    if (stack.empty() || !stack.back().key)
        return std::nullopt;
    return std::string_view(*stack.back().key);
}

} // namespace

Outcome scan(std::string_view bytes, std::size_t maxDepth, const Visitor& visitor)
{
    return scan(bytes, 0, bytes.size(), maxDepth, visitor);
}

Outcome scan(std::string_view bytes, std::size_t begin, std::size_t end, std::size_t maxDepth, const Visitor& visitor)
{
    assert(begin <= end && end <= bytes.size());
    std::vector<Container> stack;
    bool expectKey = false;
    bool sawToken = false;
    std::size_t pos = begin;
    while (true) {
        while (pos < end && isSpace(bytes[pos]))
            ++pos;
        // Finished needs every container closed and at least one token, so "{" and an all-space
        // range are both malformed.
        if (pos >= end)
            return !stack.empty() || !sawToken ? Outcome::malformed : Outcome::finished;
        sawToken = true;
        char c = bytes[pos];
        if (c == '"') {
            std::size_t close = pos + 1;
            // A backslash skips the next byte as well, so an escaped quote does not end the
            // string.
            while (close < end && bytes[close] != '"')
                close += bytes[close] == '\\' ? 2 : 1;
            if (close >= end)
                return Outcome::malformed;
            if (expectKey) {
                std::size_t colon = close + 1;
                while (colon < end && isSpace(bytes[colon]))
                    ++colon;
                if (colon >= end || bytes[colon] != ':')
                    return Outcome::malformed;
                // The key replaces the object's previous key and is decoded now, escapes included.
                stack.back().key = string(bytes, pos + 1, close);
                pos = colon + 1;
                expectKey = false;
                continue;
            }
            Event event;
            event.kind = Event::Kind::value;
            event.key = keyOf(stack);
            event.valueBegin = pos + 1;
            event.valueEnd = close;
            event.isString = true;
            if (!visitor(event))
                return Outcome::stopped;
            pos = close + 1;
            expectKey = false;
        } else if (c == '{' || c == '[') {
            // The depth is checked before the visitor sees the bracket, so a maxDepth of 1 already
            // refuses [[ ]].
            if (stack.size() >= maxDepth)
                return Outcome::malformed;
            Event event;
            event.kind = Event::Kind::open;
            event.bracket = c;
            event.key = keyOf(stack);
            event.depth = stack.size();
            event.offset = pos;
            if (!visitor(event))
                return Outcome::stopped;
            if (c == '{') {
                stack.push_back({ c, std::nullopt });
                expectKey = true;
            } else {
                // In {"a":[1,[2]]} the values 1 and 2 and the inner array all report key "a".
                std::optional<std::string> inherited;
                if (!stack.empty())
                    inherited = stack.back().key;
                stack.push_back({ c, std::move(inherited) });
                expectKey = false;
            }
            ++pos;
        } else if (c == '}' || c == ']') {
            char opening = c == '}' ? '{' : '[';
            if (stack.empty() || stack.back().bracket != opening)
                return Outcome::malformed;
            stack.pop_back();
            Event event;
            event.kind = Event::Kind::close;
            event.bracket = opening;
            // Because it is taken after the pop, a close's depth equals that of its open event,
            // which lets callers pair them.
            event.depth = stack.size();
            event.end = pos + 1;
            if (!visitor(event))
                return Outcome::stopped;
            ++pos;
            expectKey = false;
        } else if (c == ',') {
            if (stack.empty())
                return Outcome::malformed;
            expectKey = stack.back().bracket == '{';
            ++pos;
        } else {
            // Any other byte starts a literal that runs to a space, comma or closing bracket, with
            // its text unchecked: in [tru] the value text is tru.
            std::size_t literalEnd = pos;
            while (literalEnd < end && !isSpace(bytes[literalEnd]) && bytes[literalEnd] != ',' && bytes[literalEnd] != ']'
                && bytes[literalEnd] != '}')
                ++literalEnd;
            Event event;
            event.kind = Event::Kind::value;
            event.key = keyOf(stack);
            event.valueBegin = pos;
            event.valueEnd = literalEnd;
            if (!visitor(event))
                return Outcome::stopped;
            pos = literalEnd;
            expectKey = false;
        }
    }
}

std::string string(std::string_view bytes, std::size_t begin, std::size_t end)
{
    std::string_view content = bytes.substr(begin, end - begin);
    // Without a backslash there is nothing to unescape, so the bytes go straight to lossy
    // decoding.
    if (content.find('\\') == std::string_view::npos)
        return utf8::decodeLossy(content);
    // Escapes are left to the full JSON parser by requoting the content. If the parser throws, the
    // raw bytes are decoded as they are.
    std::string quoted;
    quoted.reserve(content.size() + 2);
    quoted += '"';
    quoted += content;
    quoted += '"';
    try {
        JSONValue value = JSONValue::parse(quoted);
        if (auto* text = value.asString())
            return *text;
    } catch (const JSONError&) {
    }
    return utf8::decodeLossy(content);
}

} // namespace zephra::JSONScanner

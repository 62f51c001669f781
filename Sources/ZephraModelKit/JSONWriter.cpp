#include "ZephraModelKit/JSONWriter.h"

#include "ZephraModelKit/Support/Hex.h"
#include "ZephraModelKit/Support/UTF8.h"

#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace zephra {

namespace {

// Below 2^53 every whole double is an exact integer, so it prints without a
// fraction and reads back unchanged.
constexpr double exactIntegerLimit = 9007199254740992.0;

bool needsEscape(unsigned char byte, bool escapeSlashes)
{
    return byte < 0x20 || byte == '"' || byte == '\\' || (escapeSlashes && byte == '/');
}

void appendEscape(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    case '/':
        out += "\\/";
        return;
    case '\b':
        out += "\\b";
        return;
    case '\f':
        out += "\\f";
        return;
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        out += "\\u00";
        out += hex::digit(byte >> 4);
        out += hex::digit(byte);
    }
}

void appendEscaped(std::string& out, std::string_view text, bool escapeSlashes)
{
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (!needsEscape(byte, escapeSlashes))
            continue;
        out.append(text.substr(runStart, i - runStart));
        appendEscape(out, byte);
        runStart = i + 1;
    }
    out.append(text.substr(runStart));
}

} // namespace

JSONWriter::JSONWriter(JSONWriteOptions options)
    : m_options(options)
{
}

void JSONWriter::appendQuoted(std::string& out, std::string_view text, bool escapeSlashes)
{
    out += '"';
    // A string with stray bytes would make the document unreadable; write
    // what a lossy decoder makes of it instead.
    if (utf8::isValid(text))
        appendEscaped(out, text, escapeSlashes);
    else
        appendEscaped(out, utf8::decodeLossy(text), escapeSlashes);
    out += '"';
}

void JSONWriter::appendNumber(std::string& out, double value)
{
    if (!std::isfinite(value))
        throw JSONError("valor inválido para JSON: número não finito");
    char buffer[32];
    std::to_chars_result result;
    if (value == std::trunc(value) && std::fabs(value) < exactIntegerLimit)
        result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(value));
    else
        result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void JSONWriter::beforeValue()
{
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_levels.empty())
        return;
    Level& level = m_levels.back();
    assert(!level.isObject && "a value inside an object needs a key first");
    if (!level.first)
        m_out += ',';
    level.first = false;
    if (m_options.pretty) {
        m_out += '\n';
        m_out.append(2 * m_levels.size(), ' ');
    }
}

JSONWriter& JSONWriter::beginObject()
{
    beforeValue();
    m_out += '{';
    m_levels.push_back({ true, true });
    return *this;
}

JSONWriter& JSONWriter::endObject()
{
    assert(!m_levels.empty() && m_levels.back().isObject && !m_afterKey);
    bool empty = m_levels.back().first;
    m_levels.pop_back();
    if (m_options.pretty && !empty) {
        m_out += '\n';
        m_out.append(2 * m_levels.size(), ' ');
    }
    m_out += '}';
    return *this;
}

JSONWriter& JSONWriter::beginArray()
{
    beforeValue();
    m_out += '[';
    m_levels.push_back({ false, true });
    return *this;
}

JSONWriter& JSONWriter::endArray()
{
    assert(!m_levels.empty() && !m_levels.back().isObject);
    bool empty = m_levels.back().first;
    m_levels.pop_back();
    if (m_options.pretty && !empty) {
        m_out += '\n';
        m_out.append(2 * m_levels.size(), ' ');
    }
    m_out += ']';
    return *this;
}

JSONWriter& JSONWriter::key(std::string_view name)
{
    assert(!m_levels.empty() && m_levels.back().isObject && !m_afterKey);
    Level& level = m_levels.back();
    if (!level.first)
        m_out += ',';
    level.first = false;
    if (m_options.pretty) {
        m_out += '\n';
        m_out.append(2 * m_levels.size(), ' ');
    }
    appendQuoted(m_out, name, m_options.escapeSlashes);
    m_out += !m_options.pretty ? ":" : m_options.spaceBeforeColon ? " : " : ": ";
    m_afterKey = true;
    return *this;
}

JSONWriter& JSONWriter::string(std::string_view text)
{
    beforeValue();
    appendQuoted(m_out, text, m_options.escapeSlashes);
    return *this;
}

JSONWriter& JSONWriter::number(double value)
{
    // Checked before anything is written, so a failed call leaves the text as it was.
    if (!std::isfinite(value))
        throw JSONError("valor inválido para JSON: número não finito");
    beforeValue();
    appendNumber(m_out, value);
    return *this;
}

JSONWriter& JSONWriter::boolean(bool value)
{
    beforeValue();
    m_out += value ? "true" : "false";
    return *this;
}

JSONWriter& JSONWriter::null()
{
    beforeValue();
    m_out += "null";
    return *this;
}

JSONWriter& JSONWriter::value(const JSONValue& value)
{
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return null();
    case JSONValue::Kind::boolean:
        return boolean(*value.boolValue());
    case JSONValue::Kind::number:
        return number(*value.doubleValue());
    case JSONValue::Kind::string:
        return string(*value.asString());
    case JSONValue::Kind::array:
        beginArray();
        for (const JSONValue& element : *value.asArray())
            this->value(element);
        return endArray();
    case JSONValue::Kind::object: {
        const JSONObject& object = *value.asObject();
        beginObject();
        if (m_options.sortedKeys) {
            std::vector<const JSONObject::Member*> members;
            members.reserve(object.size());
            for (const JSONObject::Member& member : object)
                members.push_back(&member);
            std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (const JSONObject::Member* member : members)
                key(member->first).value(member->second);
        } else {
            for (const auto& [name, memberValue] : object)
                key(name).value(memberValue);
        }
        return endObject();
    }
    }
    return *this;
}

} // namespace zephra

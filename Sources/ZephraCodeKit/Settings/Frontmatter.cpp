#include "ZephraCodeKit/Settings/Frontmatter.h"

#include "ZephraCodeKit/Settings/YAMLSubset.h"

namespace zephra {

namespace {

std::string normalizedLineEnds(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

} // namespace

Frontmatter::Split Frontmatter::split(std::string_view document)
{
    std::string text = normalizedLineEnds(document);
    if (!text.starts_with("---\n"))
        return { std::nullopt, std::move(text) };
    std::size_t lineStart = 4;
    while (lineStart <= text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        std::size_t length = (lineEnd == std::string::npos ? text.size() : lineEnd) - lineStart;
        if (std::string_view(text).substr(lineStart, length) == "---") {
            std::string_view inner = std::string_view(text).substr(4, lineStart - 4);
            while (!inner.empty() && inner.front() == '\n')
                inner.remove_prefix(1);
            while (!inner.empty() && inner.back() == '\n')
                inner.remove_suffix(1);
            std::string body = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
            return { std::string(inner), std::move(body) };
        }
        if (lineEnd == std::string::npos)
            break;
        lineStart = lineEnd + 1;
    }
    return { std::nullopt, std::move(text) };
}

Frontmatter::Document Frontmatter::parse(std::string_view document)
{
    auto parts = split(document);
    JSONValue fields = JSONValue::object({});
    if (parts.frontmatter) {
        try {
            fields = YAMLSubset::parse(*parts.frontmatter);
        } catch (const YAMLSubset::ParseError& error) {
            throw InvalidError("invalid frontmatter (line " + std::to_string(error.line) + ": " + error.message + ")");
        }
    }
    return { std::move(fields), std::move(parts.body) };
}

std::optional<std::string> FrontmatterFields::string(const JSONValue& fields, std::string_view key)
{
    const JSONValue* value = fields.find(key);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<std::string> FrontmatterFields::strings(const std::optional<JSONValue>& value)
{
    if (!value)
        return {};
    if (const auto* text = value->asString())
        return splitOutsideParentheses(*text);
    std::vector<std::string> result;
    if (const auto* elements = value->asArray()) {
        for (const auto& element : *elements) {
            if (const auto* text = element.asString())
                result.push_back(*text);
        }
    }
    return result;
}

std::vector<std::string> FrontmatterFields::splitOutsideParentheses(std::string_view text)
{
    std::vector<std::string> items;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')')
            depth = std::max(0, depth - 1);
        if ((c == ' ' || c == ',') && depth == 0) {
            if (!current.empty())
                items.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty())
        items.push_back(std::move(current));
    return items;
}

} // namespace zephra

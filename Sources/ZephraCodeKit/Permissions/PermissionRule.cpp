#include "ZephraCodeKit/Permissions/PermissionRule.h"

#include "ZephraCodeKit/Permissions/PathToolKind.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/URL.h"

#include <vector>

namespace zephra {

namespace {

std::size_t countParts(std::string_view text, std::string_view separator)
{
    std::size_t parts = 1;
    for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, at + separator.size()))
        ++parts;
    return parts;
}

// "*" matches any text, line breaks included; every other byte is literal.
// Literal pieces are whole UTF-8 sequences, so they only ever match at
// character boundaries. Greedy, going back only to the last star: a failed
// piece never makes an earlier star try again, so the time is the text's
// length times the pattern's, never worse.
bool starMatch(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0, t = 0;
    std::size_t starAt = std::string_view::npos, resumeAt = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            t = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

std::optional<PermissionRule> PermissionRule::parse(std::string_view text)
{
    auto trimmed = text::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty())
        return std::nullopt;
    auto open = trimmed.find('(');
    if (open == std::string_view::npos)
        return PermissionRule { std::string(trimmed), std::nullopt };
    if (trimmed.back() != ')')
        return std::nullopt;
    auto tool = trimmed.substr(0, open);
    if (tool.empty())
        return std::nullopt;
    auto specifier = trimmed.substr(open + 1, trimmed.size() - 1 - (open + 1));
    return PermissionRule { std::string(tool), std::string(specifier) };
}

bool PermissionRule::toolMatches(std::string_view name) const
{
    if (tool == name)
        return true;
    std::string_view pattern = tool;
    if (!pattern.starts_with("mcp__"))
        return false;
    if (pattern.ends_with("__*"))
        return name.starts_with(pattern.substr(0, pattern.size() - 1));
    if (countParts(pattern, "__") == 2)
        return name.starts_with(tool + "__");
    return false;
}

bool PermissionRule::matches(const ToolCall& call) const
{
    if (!toolMatches(call.tool))
        return false;
    if (!specifier || *specifier == "*")
        return true;
    if (!call.primary)
        return false;
    if (tool == "WebFetch")
        return domainMatches(*specifier, *call.primary);
    if (!pathToolKindOf(tool))
        return wildcardMatch(*specifier, text::trimmingSpacesAndTabs(*call.primary));
    return false;
}

std::string PermissionRule::text() const
{
    if (!specifier)
        return tool;
    return tool + "(" + *specifier + ")";
}

bool PermissionRule::wildcardMatch(std::string_view pattern, std::string_view text)
{
    std::string normalized(pattern);
    if (normalized.ends_with(":*"))
        normalized.replace(normalized.size() - 2, 2, " *");
    if (!normalized.ends_with(" *"))
        return starMatch(normalized, text);
    // Prefix form: the pattern alone, or the pattern, a space and anything,
    // which is the whole pattern itself. One pass each keeps the decision
    // linear in the command's length; trying every space would not be.
    if (starMatch(normalized, text))
        return true;
    normalized.resize(normalized.size() - 2);
    return starMatch(normalized, text);
}

bool PermissionRule::domainMatches(std::string_view specifier, std::string_view url)
{
    if (!specifier.starts_with("domain:"))
        return false;
    auto want = text::lowercased(specifier.substr(7));
    auto parsed = URL::parse(url);
    if (!parsed)
        return false;
    auto host = parsed->host();
    if (!host || host->empty())
        return false;
    auto lowerHost = text::lowercased(*host);
    if (want == "*")
        return true;
    if (want.starts_with("*."))
        return std::string_view(lowerHost).ends_with(std::string_view(want).substr(1));
    return lowerHost == want;
}

} // namespace zephra

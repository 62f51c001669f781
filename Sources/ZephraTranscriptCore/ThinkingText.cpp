/*
 * Finds and repairs bold stage titles in reasoning text, using regexes compiled once.
 * latestHeading normalizes the text first, because a glued title does not start a line.
 */
#include "ZephraTranscriptCore/ThinkingText.h"

#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

const Regex& gluedHeading()
{
    // For example, "Done.**Plan**\n\nNext" becomes "Done.\n\n**Plan**\n\nNext". A title has 2 to
    // 80 characters with no "*" and no line feed.
    static const Regex regex(R"((?<=[^\n])(\*\*[^*\n]{2,80}\*\*)(?=\n\n))");
    return regex;
}

const Regex& heading()
{
    // The title must start the text or a line, and must end that line or the text.
    static const Regex regex(R"((?:^|\n)\*\*([^*\n]{2,80})\*\*(?=\n|$))");
    return regex;
}

} // namespace

std::string ThinkingText::normalized(std::string_view text)
{
    try {
        return gluedHeading().replacingAll(text, "\n\n$1");
    } catch (const RegexError&) {
        return std::string(text); // a text too costly to search stays as it is
    }
}

std::optional<std::string> ThinkingText::latestHeading(std::string_view text)
{
    const std::string normal = normalized(text);
    std::vector<Regex::Match> matches;
    try {
        matches = heading().allMatches(normal);
    } catch (const RegexError&) {
        // If the regex search raises an error, the result is nothing.
        return std::nullopt;
    }
    if (matches.empty())
        return std::nullopt;
    const Regex::Range title = *matches.back().groups[0];
    return std::string(text::trimmingWhitespace(std::string_view(normal).substr(title.offset, title.length)));
}

} // namespace zephra

/*
 * Sorts each line of a prose block into one Markdown line kind, and carries no state from one line
 * to the next. parse cuts the text at line feeds and passes each piece to line. line measures the
 * leading indent, then tries the kinds in a fixed order: blank, rule, heading, bullet, numbered
 * item, quote and finally paragraph. Each helper in the anonymous namespace returns nothing when
 * the body does not fit its kind, so the first helper that returns a value wins.
 */
#include "ZephraTranscriptCore/MarkdownLines.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraTranscriptCore/MarkdownSupport.h"

#include <optional>

namespace zephra {

namespace {

// Only spaces are dropped, and exactly three of one marker must remain: "- - -" and "* * *" are
// rules, but "----" and "-*-" are not.
bool isRule(std::string_view body)
{
    std::string compact;
    for (char c : text::trimmingWhitespace(body))
        if (c != ' ')
            compact += c;
    return compact == "---" || compact == "***" || compact == "___";
}

std::optional<MarkdownLine> heading(std::string_view body)
{
    std::size_t hashes = 0;
    while (hashes < body.size() && body[hashes] == '#')
        ++hashes;
    // Needs one to six hashes and then a space, checked by character, so a combining mark after
    // the space rejects the line. "####### x" and "#x" fall through to the later kinds.
    if (hashes < 1 || hashes > 6 || !markdown::startsWithCharacters(body, std::string(hashes, '#') + " "))
        return std::nullopt;
    return MarkdownLine { MarkdownLine::Heading {
        static_cast<int>(hashes), std::string(text::trimmingWhitespace(body.substr(hashes + 1))) } };
}

std::optional<MarkdownLine> bullet(std::string_view body, int indent)
{
    if (body.size() < 2 || (body[0] != '-' && body[0] != '*' && body[0] != '+') || body[1] != ' '
        || !markdown::startsWithCharacters(body, body.substr(0, 2)))
        return std::nullopt;
    return MarkdownLine { MarkdownLine::Bullet { indent, std::string(body.substr(2)) } };
}

std::optional<MarkdownLine> numbered(std::string_view body, int indent)
{
    std::size_t digits = 0;
    while (digits < body.size() && body[digits] >= '0' && body[digits] <= '9')
        ++digits;
    // Takes at most nine digits and needs at least one character after the mark. "12) item" gives
    // number "12)" and text "item", while "1." alone is not a numbered item.
    if (digits < 1 || digits > 9 || digits + 1 >= body.size())
        return std::nullopt;
    const char mark = body[digits];
    if ((mark != '.' && mark != ')') || !markdown::startsWithCharacters(body, body.substr(0, digits + 2))
        || body[digits + 1] != ' ')
        return std::nullopt;
    return MarkdownLine { MarkdownLine::Numbered {
        indent, std::string(body.substr(0, digits + 1)), std::string(body.substr(digits + 2)) } };
}

} // namespace

MarkdownLine MarkdownLines::line(std::string_view line)
{
    std::size_t lead = 0;
    int width = 0;
    // A tab counts as two columns and a space as one, and the width is halved into nesting levels.
    // "\t  - x" has width 4 and indent 2, while " - x" has indent 0.
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) {
        width += line[lead] == '\t' ? 2 : 1;
        ++lead;
    }
    const int indent = width / 2;
    const std::string_view body = line.substr(lead);

    if (text::trimmingWhitespace(body).empty())
        return { MarkdownLine::Blank {} };
    // Rules are tested before bullets so that "- - -" and "* * *" are not read as bullets.
    if (isRule(body))
        return { MarkdownLine::Rule {} };
    if (std::optional<MarkdownLine> result = heading(body))
        return *result;
    if (std::optional<MarkdownLine> result = bullet(body, indent))
        return *result;
    if (std::optional<MarkdownLine> result = numbered(body, indent))
        return *result;
    if (markdown::startsWithCharacters(body, ">"))
        return { MarkdownLine::Quote { std::string(text::trimmingWhitespace(body.substr(1))) } };
    // A paragraph keeps the raw line with its indent. Heading and quote text is trimmed, but
    // bullet and numbered text is not.
    return { MarkdownLine::Paragraph { std::string(line) } };
}

std::vector<MarkdownLine> MarkdownLines::parse(std::string_view text)
{
    std::vector<MarkdownLine> result;
    for (std::string_view each : text::splitAtLineFeeds(text))
        result.push_back(line(each));
    return result;
}

} // namespace zephra

#include "ZephraCodeKit/Skills/Skill.h"

#include "ZephraCodeKit/Settings/Frontmatter.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

constexpr std::size_t listingCharacters = 1536;

std::optional<bool> boolOf(const JSONValue& object, std::string_view key)
{
    const JSONValue* value = object.find(key);
    return value ? value->boolValue() : std::nullopt;
}

// The first run of text lines of the body, headings and blank lines ending it.
std::string firstParagraph(std::string_view text)
{
    std::string paragraph;
    bool collected = false;
    while (true) {
        std::size_t nl = text.find('\n');
        std::string_view line = text::trimmingSpacesAndTabs(text.substr(0, nl));
        if (line.empty() || line.starts_with("#")) {
            if (collected)
                break;
        } else {
            if (collected)
                paragraph += ' ';
            paragraph.append(line);
            collected = true;
        }
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return paragraph;
}

} // namespace

std::optional<SkillScope> skillScopeFromNumber(int number)
{
    if (number < 0 || number > 3)
        return std::nullopt;
    return static_cast<SkillScope>(number);
}

Skill Skill::parse(std::string_view document, const std::string& directoryName, const std::filesystem::path& directory,
    SkillScope scope)
{
    Frontmatter::Document parsed;
    try {
        parsed = Frontmatter::parse(document);
    } catch (const Frontmatter::InvalidError& error) {
        throw ParseError(error.what());
    }
    const JSONValue& fields = parsed.fields;

    Skill skill;
    skill.name = FrontmatterFields::string(fields, "name").value_or(directoryName);
    static const Regex validName("[a-z0-9][a-z0-9-]{0,63}");
    if (!validName.matchesWhole(skill.name))
        throw ParseError("invalid skill name '" + skill.name + "': use lowercase letters, digits and hyphens (max 64)");
    skill.body = std::string(text::trimmingWhitespaceAndNewlines(parsed.body));
    if (auto description = FrontmatterFields::string(fields, "description"))
        skill.description = std::string(text::trimmingWhitespaceAndNewlines(*description));
    else
        skill.description = firstParagraph(skill.body);
    skill.whenToUse = FrontmatterFields::string(fields, "when_to_use");
    skill.argumentHint = FrontmatterFields::string(fields, "argument-hint");
    skill.disableModelInvocation = boolOf(fields, "disable-model-invocation").value_or(false);
    skill.userInvocable = boolOf(fields, "user-invocable").value_or(true);
    skill.allowedTools = FrontmatterFields::strings(fields["allowed-tools"]);
    skill.model = FrontmatterFields::string(fields, "model");
    skill.effort = FrontmatterFields::string(fields, "effort");
    skill.context = FrontmatterFields::string(fields, "context");
    skill.agent = FrontmatterFields::string(fields, "agent");
    skill.paths = FrontmatterFields::strings(fields["paths"]);
    skill.directory = directory;
    skill.scope = scope;
    return skill;
}

std::string Skill::listingDescription() const
{
    std::string text = description;
    if (whenToUse)
        text += " " + *whenToUse;
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    if (text::graphemeCount(text) <= listingCharacters)
        return text;
    return std::string(text::graphemePrefix(text, listingCharacters - 1)) + "\u2026";
}

} // namespace zephra

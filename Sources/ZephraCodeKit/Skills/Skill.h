#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Where a skill came from; the numbers are what stored records hold.
enum class SkillScope { managed = 0, user = 1, project = 2, plugin = 3 };
std::optional<SkillScope> skillScopeFromNumber(int number);

// One skill: a Markdown document with front matter, parsed. A skill folder
// holds "SKILL.md"; a legacy command is "commands/<name>.md".
struct Skill {
    class ParseError : public std::runtime_error {
    public:
        explicit ParseError(const std::string& message)
            : std::runtime_error(message)
        {
        }
        std::string message() const { return what(); }
    };

    std::string name;
    std::string description;
    std::optional<std::string> whenToUse;
    std::optional<std::string> argumentHint;
    bool disableModelInvocation = false;
    bool userInvocable = true;
    std::vector<std::string> allowedTools;
    std::optional<std::string> model;
    std::optional<std::string> effort;
    std::optional<std::string> context;
    std::optional<std::string> agent;
    std::vector<std::string> paths;
    std::string body;
    std::filesystem::path directory;
    SkillScope scope = SkillScope::user;

    bool operator==(const Skill&) const = default;

    // Reads no file. Throws ParseError for front matter the YAML subset
    // rejects and for a name outside [a-z0-9][a-z0-9-]{0,63}.
    static Skill parse(std::string_view document, const std::string& directoryName, const std::filesystem::path& directory,
        SkillScope scope);

    // `context` is exactly "fork": the skill runs in a sub-agent.
    bool runsInFork() const { return context == "fork"; }
    // Description and when-to-use on one line, at most 1536 characters.
    std::string listingDescription() const;
};

} // namespace zephra

#include "ZephraCodeKit/Skills/SkillCatalog.h"

#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <set>

namespace zephra {

namespace {

// The folder's entries, hidden ones left out, by name in code-point order
// (UTF-8 byte order is code-point order).
std::vector<std::filesystem::path> sortedChildren(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> children;
    std::error_code error;
    std::filesystem::directory_iterator iterator(folder, error);
    if (error)
        return children;
    for (const auto& entry : iterator) {
        if (!entry.path().filename().string().starts_with("."))
            children.push_back(entry.path());
    }
    std::stable_sort(children.begin(), children.end(),
        [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return children;
}

// A skill file is instructions for the model; anything larger is a mistake.
constexpr std::size_t maxSkillFileBytes = 16 << 20;

std::string readSkillText(const std::filesystem::path& file)
{
    std::string bytes = readFile(file, maxSkillFileBytes);
    if (!utf8::isValid(bytes))
        throw std::runtime_error("the file is not valid UTF-8 text");
    return bytes;
}

class Discovery {
public:
    void add(const SkillSource& source, const std::filesystem::path& file, const std::string& defaultName,
        const std::filesystem::path& directory)
    {
        try {
            Skill skill = Skill::parse(readSkillText(file), defaultName, directory, source.scope);
            if (source.namespaceName)
                skill.name = *source.namespaceName + ":" + skill.name;
            if (m_names.insert(skill.name).second)
                m_catalog.skills.push_back(std::move(skill));
        } catch (const std::exception& error) {
            m_catalog.diagnostics.push_back(file.string() + ": " + error.what());
        }
    }
    SkillCatalog finish() { return std::move(m_catalog); }

private:
    SkillCatalog m_catalog;
    std::set<std::string> m_names;
};

} // namespace

SkillCatalog SkillCatalog::discover(const std::vector<SkillSource>& sources)
{
    Discovery discovery;
    for (const auto& source : sources) {
        auto skillsFolder = source.skillsDirectory.value_or(source.directory / "skills");
        for (const auto& entry : sortedChildren(skillsFolder)) {
            auto document = entry / "SKILL.md";
            std::error_code error;
            if (!std::filesystem::exists(document, error))
                continue;
            discovery.add(source, document, entry.filename().string(), entry);
        }
        if (source.skillsDirectory)
            continue;
        auto commands = source.directory / "commands";
        for (const auto& entry : sortedChildren(commands)) {
            if (entry.extension() != ".md")
                continue;
            discovery.add(source, entry, entry.stem().string(), commands);
        }
    }
    return discovery.finish();
}

const Skill* SkillCatalog::skill(const std::string& name) const
{
    for (const auto& skill : skills)
        if (skill.name == name)
            return &skill;
    return nullptr;
}

std::string SkillCatalog::listing(std::int64_t budget) const
{
    std::vector<const Skill*> listed;
    for (const auto& skill : skills)
        if (!skill.disableModelInvocation)
            listed.push_back(&skill);
    std::stable_sort(listed.begin(), listed.end(), [](const Skill* a, const Skill* b) { return a->name < b->name; });
    if (listed.empty())
        return {};
    auto length = [](std::string_view text) { return static_cast<std::int64_t>(text::graphemeCount(text)); };
    auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i)
            text += (i ? "\n" : "") + lines[i];
        return text;
    };

    std::vector<std::string> full;
    for (const Skill* skill : listed)
        full.push_back("- " + skill->name + ": " + skill->listingDescription());
    std::string fullText = joined(full);
    if (length(fullText) <= budget)
        return fullText;

    auto n = static_cast<std::int64_t>(listed.size());
    std::int64_t overhead = n - 1;
    for (const Skill* skill : listed)
        overhead += length("- " + skill->name + ": ");
    std::int64_t room = (budget - overhead) / n;
    if (room >= 20) {
        std::vector<std::string> shortened;
        for (const Skill* skill : listed) {
            std::string description = skill->listingDescription();
            if (length(description) > room)
                description = std::string(text::graphemePrefix(description, static_cast<std::size_t>(room - 1))) + "\u2026";
            shortened.push_back("- " + skill->name + ": " + description);
        }
        return joined(shortened);
    }

    std::vector<std::string> names;
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < n; ++i) {
        std::string line = "- " + listed[static_cast<std::size_t>(i)]->name;
        std::string suffix = "\n(+" + std::to_string(n - i) + " more skills not listed)";
        if (total + length(line) + 1 + length(suffix) > budget)
            return joined(names) + suffix;
        names.push_back(line);
        total += length(line) + 1;
    }
    return joined(names);
}

} // namespace zephra

#include "ZephraCodeKit/Skills/SubagentDefinition.h"

#include "ZephraCodeKit/Settings/Frontmatter.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <set>

namespace zephra {

namespace {

// A definition is a prompt for the model; anything larger is a mistake.
constexpr std::size_t maxDefinitionFileBytes = 16 << 20;

std::string readDefinitionText(const std::filesystem::path& file)
{
    std::string bytes = readFile(file, maxDefinitionFileBytes);
    if (!utf8::isValid(bytes))
        throw std::runtime_error("the file is not valid UTF-8 text");
    return bytes;
}

// The ".md" files of a folder, hidden ones left out, by file name. A missing
// or unreadable folder gives nothing.
std::vector<std::filesystem::path> definitionFiles(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator iterator(folder, error);
    if (error)
        return files;
    for (auto next = iterator; next != std::filesystem::directory_iterator(); next.increment(error)) {
        if (error)
            break;
        const std::filesystem::path& path = next->path();
        std::string name = path.filename().string();
        if (!name.starts_with(".") && path.extension() == ".md")
            files.push_back(path);
    }
    std::sort(files.begin(), files.end(),
        [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });
    return files;
}

SubagentDefinition builtIn(std::string name, std::string description, std::string prompt,
    std::optional<std::vector<std::string>> tools, std::optional<std::string> model,
    std::optional<PermissionMode> mode)
{
    SubagentDefinition definition;
    definition.name = std::move(name);
    definition.description = std::move(description);
    definition.prompt = std::move(prompt);
    definition.tools = std::move(tools);
    definition.model = std::move(model);
    definition.permissionMode = mode;
    definition.scope = SkillScope::managed;
    return definition;
}

} // namespace

SubagentDefinition SubagentDefinition::parse(std::string_view document, const std::string& fileName, SkillScope scope)
{
    Frontmatter::Document parsed;
    try {
        parsed = Frontmatter::parse(document);
    } catch (const Frontmatter::InvalidError& error) {
        throw ParseError(error.what());
    }
    const JSONValue& fields = parsed.fields;

    SubagentDefinition definition;
    definition.name = FrontmatterFields::string(fields, "name").value_or(fileName);
    static const Regex validName("[A-Za-z0-9][A-Za-z0-9-]{0,63}");
    if (!validName.matchesWhole(definition.name))
        throw ParseError("invalid agent name '" + definition.name + "': use letters, digits and hyphens");

    auto description = FrontmatterFields::string(fields, "description");
    if (description)
        definition.description = std::string(text::trimmingWhitespaceAndNewlines(*description));
    if (definition.description.empty())
        throw ParseError("agent '" + definition.name + "' needs a description so the parent model knows when to use it");

    if (auto mode = FrontmatterFields::string(fields, "permissionMode")) {
        definition.permissionMode = permissionModeFromText(*mode);
        if (!definition.permissionMode)
            throw ParseError("invalid permissionMode '" + *mode + "'");
    }

    definition.prompt = std::string(text::trimmingWhitespaceAndNewlines(parsed.body));
    if (auto tools = fields["tools"])
        definition.tools = FrontmatterFields::strings(tools);
    definition.disallowedTools = FrontmatterFields::strings(fields["disallowedTools"]);
    definition.model = FrontmatterFields::string(fields, "model");
    if (const JSONValue* turns = fields.find("maxTurns"))
        definition.maxTurns = turns->intValue();
    definition.scope = scope;
    return definition;
}

const std::vector<SubagentDefinition>& BuiltInSubagents::all()
{
    static const std::vector<SubagentDefinition> definitions = [] {
        const std::vector<std::string> readOnlyTools { "Read", "Glob", "Grep", "Bash" };
        return std::vector<SubagentDefinition> {
            builtIn("general-purpose",
                "General-purpose agent for researching complex questions, searching for code, and executing "
                "multi-step tasks.",
                "You are a general-purpose agent. Complete the task fully; do not gold-plate, but do not leave it "
                "half-done.",
                std::nullopt, std::nullopt, std::nullopt),
            builtIn("Explore",
                "Fast read-only agent for exploring a codebase: finding files, searching code, answering questions "
                "about how things work.",
                "You are a code exploration agent. You are strictly read-only: never create, modify or delete files. "
                "Search broadly, read what matters, and report concrete findings with file paths and line numbers.",
                readOnlyTools, "haiku", PermissionMode::plan),
            builtIn("Plan", "Software architect agent that designs an implementation plan without changing anything.",
                "You are a planning agent. Read the code you need, then produce a step-by-step implementation plan "
                "that names the critical files and the trade-offs. Do not modify anything.",
                readOnlyTools, std::nullopt, PermissionMode::plan),
        };
    }();
    return definitions;
}

SubagentCatalog SubagentCatalog::discover(const std::vector<SubagentSource>& sources)
{
    SubagentCatalog catalog;
    std::set<std::string> seen;
    for (const SubagentSource& source : sources) {
        for (const char* folder : { ".zephra/agents", ".claude/agents" }) {
            for (const auto& file : definitionFiles(source.directory / folder)) {
                try {
                    SubagentDefinition definition
                        = SubagentDefinition::parse(readDefinitionText(file), file.stem().string(), source.scope);
                    if (seen.insert(definition.name).second)
                        catalog.definitions.push_back(std::move(definition));
                } catch (const std::exception& error) {
                    catalog.diagnostics.push_back(file.string() + ": " + error.what());
                }
            }
        }
    }
    for (const SubagentDefinition& definition : BuiltInSubagents::all()) {
        if (seen.insert(definition.name).second)
            catalog.definitions.push_back(definition);
    }
    return catalog;
}

const SubagentDefinition* SubagentCatalog::definition(std::string_view name) const
{
    for (const SubagentDefinition& definition : definitions) {
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

void SubagentCatalog::add(SubagentDefinition definition)
{
    for (SubagentDefinition& existing : definitions) {
        if (existing.name == definition.name) {
            existing = std::move(definition);
            return;
        }
    }
    definitions.push_back(std::move(definition));
}

std::string SubagentCatalog::listing() const
{
    std::string text;
    for (const SubagentDefinition& definition : definitions) {
        if (!text.empty())
            text += '\n';
        text += "- " + definition.name + ": " + definition.description;
        if (!definition.tools) {
            text += " (Tools: all)";
            continue;
        }
        text += " (Tools: ";
        for (std::size_t i = 0; i < definition.tools->size(); ++i)
            text += (i ? ", " : "") + (*definition.tools)[i];
        text += ")";
    }
    return text;
}

} // namespace zephra

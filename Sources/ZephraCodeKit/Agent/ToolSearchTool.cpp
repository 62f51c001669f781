#include "ZephraCodeKit/Agent/ToolSearchTool.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <map>

namespace zephra {

namespace {

constexpr std::size_t descriptionLimit = 15000;
constexpr std::size_t shownDescriptionLength = 200;

std::vector<std::string> splitAtWhitespace(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    for (std::size_t at = 0; at < text.size();) {
        auto [scalar, length, valid] = utf8::decode(text, at);
        if (valid && text::isWhitespaceOrNewline(scalar)) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text.substr(at, length));
        }
        at += length;
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

std::vector<std::string> selectedNames(std::string_view list)
{
    std::vector<std::string> names;
    while (true) {
        auto comma = list.find(',');
        auto piece = text::trimmingSpacesAndTabs(list.substr(0, comma));
        if (!piece.empty())
            names.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

std::int64_t keywordLimit(const JSONValue& input)
{
    std::int64_t limit = 5;
    if (auto value = input["max_results"]; value && value->intValue())
        limit = *value->intValue();
    return std::clamp<std::int64_t>(limit, 1, 20);
}

} // namespace

const JSONValue& ToolSearchTool::schema()
{
    static const JSONValue value = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "query",
                    JSONValue::object({
                        { "type", "string" },
                        { "description",
                            "\"select:name1,name2\" loads those tools by exact name; otherwise keywords searched in tool "
                            "names and descriptions (prefix a word with + to require it in the name)." },
                    }) },
                { "max_results",
                    JSONValue::object({
                        { "type", "integer" },
                        { "description", "Maximum number of tools to load for a keyword search (default 5, at most 20)." },
                    }) },
            }) },
        { "required", JSONValue::array({ "query" }) },
    });
    return value;
}

std::string ToolSearchTool::description(const std::vector<std::string>& pendingNames)
{
    std::string text = "Loads tools from MCP servers that are available but not yet in your tool list. Only their names "
                       "are listed below; call this tool to load the ones you need, then call them directly. Load "
                       "several at once when you can.\n\nAvailable tools:";
    std::size_t length = text::graphemeCount(text);
    std::size_t listed = 0;
    for (const auto& name : pendingNames) {
        std::size_t nameLength = text::graphemeCount(name);
        if (length + nameLength + 1 > descriptionLimit)
            break;
        text += '\n';
        text += name;
        length += nameLength + 1;
        ++listed;
    }
    if (listed < pendingNames.size())
        text += "\n… and " + std::to_string(pendingNames.size() - listed) + " more (search by keyword to find them)";
    return text;
}

std::vector<ToolSpec> ToolSearchTool::rank(const std::vector<ToolSpec>& tools, std::string_view query)
{
    auto words = splitAtWhitespace(text::lowercased(query));
    std::vector<std::string> required;
    std::vector<std::string> terms;
    for (const auto& word : words) {
        if (word.starts_with("+") && word.size() > 1)
            required.push_back(word.substr(1));
        std::string term = word.starts_with("+") ? word.substr(1) : word;
        if (!term.empty())
            terms.push_back(std::move(term));
    }

    std::vector<std::pair<int, const ToolSpec*>> scored;
    for (const auto& tool : tools) {
        std::string name = text::lowercased(tool.name);
        std::string description = text::lowercased(tool.description);
        bool excluded = std::any_of(required.begin(), required.end(),
            [&](const std::string& term) { return name.find(term) == std::string::npos; });
        if (excluded)
            continue;
        int score = 0;
        for (const auto& term : terms) {
            if (name.find(term) != std::string::npos)
                score += 2;
            if (description.find(term) != std::string::npos)
                score += 1;
        }
        if (score > 0)
            scored.emplace_back(score, &tool);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second->name < b.second->name;
    });

    std::vector<ToolSpec> result;
    result.reserve(scored.size());
    for (const auto& [score, tool] : scored)
        result.push_back(*tool);
    return result;
}

ToolOutput ToolSearchTool::run(const JSONValue& input, const ToolContext&, std::stop_token) const
{
    std::string query;
    if (auto value = input["query"]; value && value->stringValue())
        query = std::string(text::trimmingWhitespaceAndNewlines(*value->stringValue()));
    if (query.empty())
        return ToolOutput::error("query is required");

    std::vector<ToolSpec> available;
    for (const auto& spec : m_catalog) {
        if (!m_filter || !m_filter->isDisabled(spec.name))
            available.push_back(spec);
    }

    std::vector<const ToolSpec*> matches;
    std::vector<std::string> notFound;
    std::vector<ToolSpec> ranked;
    if (text::lowercased(query).starts_with("select:")) {
        std::map<std::string, const ToolSpec*> byLowercasedName;
        for (const auto& spec : available)
            byLowercasedName.try_emplace(text::lowercased(spec.name), &spec);
        std::string_view list = std::string_view(query).substr(text::graphemePrefix(query, 7).size());
        for (const auto& name : selectedNames(list)) {
            auto it = byLowercasedName.find(text::lowercased(name));
            if (it == byLowercasedName.end())
                notFound.push_back(name);
            else
                matches.push_back(it->second);
        }
    } else {
        ranked = rank(available, query);
        auto limit = static_cast<std::size_t>(keywordLimit(input));
        for (std::size_t i = 0; i < ranked.size() && i < limit; ++i)
            matches.push_back(&ranked[i]);
    }

    if (matches.empty())
        return ToolOutput::error(
            "No available tool matches \"" + query + "\". Use a name from this tool's list or other keywords.");

    std::vector<std::string> names;
    std::string text = "Loaded " + std::to_string(matches.size()) + " tool(s); call them directly from now on:";
    for (const auto* match : matches) {
        names.push_back(match->name);
        text += "\n- " + match->name + ": " + std::string(text::graphemePrefix(match->description, shownDescriptionLength));
    }
    if (!notFound.empty()) {
        text += "\nNot found: ";
        for (std::size_t i = 0; i < notFound.size(); ++i)
            text += (i > 0 ? ", " : "") + notFound[i];
    }
    m_deferred->load(names);
    return ToolOutput(std::move(text), false);
}

} // namespace zephra

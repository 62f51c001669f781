#include "ZephraCodeKit/Tools/FormQuestionTool.h"

#include "ZephraCodeKit/Tools/AskUserQuestionTool.h"
#include "ZephraModelKit/Support/Regex.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>

namespace zephra {

namespace {

constexpr std::size_t elementsLookedAt = 40;
constexpr std::size_t maxFields = 10;
constexpr std::size_t maxOptions = 10;
constexpr std::size_t labelCharacters = 200;
constexpr std::size_t optionCharacters = 120;
constexpr std::size_t placeholderCharacters = 160;

const Regex& manyChoice()
{
    static const Regex pattern("multi|check|varia|v[aá]rias", Regex::caseInsensitive);
    return pattern;
}
const Regex& oneChoice()
{
    static const Regex pattern("escolha|select|radio|op[cç]|unica|única|single|choice", Regex::caseInsensitive);
    return pattern;
}
const Regex& longTextPattern()
{
    static const Regex pattern("long|area|paragra|descri|livre", Regex::caseInsensitive);
    return pattern;
}

const std::string* stringMember(const JSONValue& object, std::string_view key)
{
    const JSONValue* member = object.find(key);
    return member ? member->asString() : nullptr;
}

JSONValue describedString(std::string_view description)
{
    return JSONValue::object({ { "type", "string" }, { "description", description } });
}

std::vector<UserQuestion::Option> optionsOf(const JSONValue& element)
{
    std::vector<UserQuestion::Option> options;
    const JSONValue* member = element.find("opcoes");
    const auto* values = member ? member->asArray() : nullptr;
    if (!values)
        return options;
    for (const JSONValue& value : *values) {
        if (options.size() >= maxOptions)
            break;
        const std::string* text = value.asString();
        std::string_view trimmed = text ? text::trimmingWhitespaceAndNewlines(*text) : std::string_view();
        if (trimmed.empty())
            continue;
        bool repeated = std::any_of(options.begin(), options.end(), [&](const auto& option) { return option.label == trimmed; });
        if (!repeated)
            options.push_back({ std::string(text::graphemePrefix(trimmed, optionCharacters)), "" });
    }
    return options;
}

struct KindChoice {
    UserQuestion::Kind kind;
    bool keepsOptions;
    bool multiSelect;
};

KindChoice kindOf(std::string_view tipo, bool hasOptions)
{
    using Kind = UserQuestion::Kind;
    const KindChoice choice { Kind::choice, true, false };
    const KindChoice multiple { Kind::choice, true, true };
    const KindChoice line { Kind::text, false, false };
    const KindChoice paragraph { Kind::longText, false, false };
    if (tipo == "texto")
        return line;
    if (tipo == "texto_longo")
        return paragraph;
    if (tipo == "escolha")
        return hasOptions ? choice : line;
    if (tipo == "multipla")
        return hasOptions ? multiple : line;
    if (manyChoice().matches(tipo))
        return hasOptions ? multiple : line;
    if (oneChoice().matches(tipo))
        return hasOptions ? choice : line;
    if (longTextPattern().matches(tipo))
        return paragraph;
    return hasOptions ? choice : line;
}

} // namespace

FormQuestionTool::FormQuestionTool(AskUserFunction ask)
    : m_ask(std::move(ask))
{
}

std::string FormQuestionTool::description() const
{
    return "Shows the user a form with all your questions at once and waits for the answers. Use it whenever you need "
           "information from the user: open questions such as their niche, pain, goal or a name, several questions, or a "
           "mix of open and multiple-choice ones. NEVER write questions as numbered text in your reply; ask through this "
           "form. Each field has a label and a tipo: \"texto\" (one line), \"texto_longo\" (a paragraph), \"escolha\" "
           "(pick one of opcoes) or \"multipla\" (pick several of opcoes). Choice fields also accept an answer of the "
           "user's own. Give open fields a short placeholder with an example, and mark fields the user may skip with "
           "obrigatoria false. Up to ten fields.";
}

JSONValue FormQuestionTool::inputSchema() const
{
    static const JSONValue schema = [] {
        JSONValue field = JSONValue::object({
            { "type", "object" },
            { "properties",
                JSONValue::object({
                    { "id", describedString("Short identifier") },
                    { "label", describedString("The question shown above the field") },
                    { "tipo", describedString("texto, texto_longo, escolha or multipla") },
                    { "opcoes",
                        JSONValue::object({ { "type", "array" }, { "items", JSONValue::object({ { "type", "string" } }) },
                            { "description", "Required for escolha and multipla" } }) },
                    { "placeholder", describedString("Example shown in an empty open field") },
                    { "obrigatoria",
                        JSONValue::object({ { "type", "boolean" },
                            { "description", "false when the user may skip the field; default true" } }) },
                }) },
            { "required", JSONValue::array({ "label" }) },
        });
        return JSONValue::object({
            { "type", "object" },
            { "properties",
                JSONValue::object({
                    { "perguntas",
                        JSONValue::object({ { "type", "array" }, { "minItems", 1 }, { "maxItems", 10 }, { "items", field } }) },
                }) },
            { "required", JSONValue::array({ "perguntas" }) },
        });
    }();
    return schema;
}

std::vector<UserQuestion> FormQuestionTool::parse(const JSONValue& input)
{
    std::vector<UserQuestion> fields;
    const JSONValue* member = input.find("perguntas");
    const auto* elements = member ? member->asArray() : nullptr;
    if (!elements)
        return fields;
    std::size_t looked = std::min(elements->size(), elementsLookedAt);
    for (std::size_t i = 0; i < looked && fields.size() < maxFields; ++i) {
        const JSONValue& element = (*elements)[i];
        const auto* object = element.asObject();
        if (!object || object->size() == 0)
            continue;
        const std::string* label = stringMember(element, "label");
        std::string_view trimmed = label ? text::trimmingWhitespaceAndNewlines(*label) : std::string_view();
        if (trimmed.empty())
            continue;
        std::string question(text::trimmingWhitespaceAndNewlines(text::graphemePrefix(trimmed, labelCharacters)));
        if (std::any_of(fields.begin(), fields.end(), [&](const auto& field) { return field.question == question; }))
            continue;

        auto options = optionsOf(element);
        const std::string* tipo = stringMember(element, "tipo");
        KindChoice kind = kindOf(tipo ? std::string_view(*tipo) : std::string_view(), !options.empty());
        if (!kind.keepsOptions)
            options.clear();
        const std::string* placeholder = stringMember(element, "placeholder");
        const JSONValue* requiredMember = element.find("obrigatoria");
        bool required = requiredMember && requiredMember->boolValue() ? *requiredMember->boolValue() : true;
        fields.push_back({ std::move(question), "", std::move(options), kind.multiSelect, kind.kind,
            placeholder ? std::string(text::graphemePrefix(*placeholder, placeholderCharacters)) : std::string(), required,
            true });
    }
    return fields;
}

ToolOutput FormQuestionTool::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    auto fields = parse(input);
    if (fields.empty())
        return ToolOutput::error("perguntas needs at least one field with a label");
    auto answers = m_ask ? m_ask(fields, token) : std::nullopt;
    if (!answers)
        return ToolOutput(
            "The user did not answer the form. Continue with what you know, or ask in plain text if you cannot.", false);
    return ToolOutput(AskUserQuestionTool::renderAnswers(fields, *answers), false);
}

} // namespace zephra

#include "ZephraCodeKit/Tools/AskUserQuestionTool.h"

#include "ZephraModelKit/Support/Text.h"

#include <variant>

namespace zephra {

namespace {

JSONValue describedString(std::string_view description)
{
    return JSONValue::object({ { "type", "string" }, { "description", description } });
}

// The questions, or the refusal for the model.
std::variant<std::vector<UserQuestion>, std::string> readQuestions(const JSONValue& input)
{
    const JSONValue* member = input.find("questions");
    const auto* elements = member ? member->asArray() : nullptr;
    if (!elements || elements->empty() || elements->size() > 4)
        return std::string("questions must be an array of one to four questions");

    std::vector<UserQuestion> questions;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const JSONValue& element = (*elements)[i];
        std::string prefix = "questions[" + std::to_string(i) + "]";
        const JSONValue* questionMember = element.find("question");
        const std::string* questionText = questionMember ? questionMember->asString() : nullptr;
        std::string question(text::trimmingWhitespaceAndNewlines(questionText ? *questionText : std::string()));
        if (question.empty())
            return prefix + " needs a question";
        for (const auto& earlier : questions)
            if (earlier.question == question)
                return prefix + " repeats an earlier question";

        std::vector<UserQuestion::Option> options;
        const JSONValue* optionsMember = element.find("options");
        if (const auto* optionElements = optionsMember ? optionsMember->asArray() : nullptr) {
            for (const JSONValue& option : *optionElements) {
                if (!option.asObject())
                    continue;
                const JSONValue* labelMember = option.find("label");
                const std::string* label = labelMember ? labelMember->asString() : nullptr;
                std::string_view trimmed = label ? text::trimmingWhitespaceAndNewlines(*label) : std::string_view();
                if (trimmed.empty())
                    continue;
                const JSONValue* descriptionMember = option.find("description");
                const std::string* description = descriptionMember ? descriptionMember->asString() : nullptr;
                options.push_back({ std::string(trimmed), description ? *description : std::string() });
            }
        }
        if (options.size() < 2 || options.size() > 4)
            return prefix + " needs two to four options, each with a label";

        const JSONValue* headerMember = element.find("header");
        const std::string* header = headerMember ? headerMember->asString() : nullptr;
        const JSONValue* multiMember = element.find("multiSelect");
        bool multiSelect = multiMember && multiMember->boolValue() == true;
        questions.push_back({ question, header ? *header : std::string(), std::move(options), multiSelect,
            UserQuestion::Kind::choice, "", true, false });
    }
    return questions;
}

} // namespace

AskUserQuestionTool::AskUserQuestionTool(AskUserFunction ask)
    : m_ask(std::move(ask))
{
}

std::string AskUserQuestionTool::description() const
{
    return "Asks the user one to four multiple-choice questions and waits for the answers. Use it when you need the "
           "user's choice or preference to continue (an approach, a scope or a step). Each question has two to four "
           "options, and the user can always write an answer of their own. Put the recommended option first and end its "
           "label with \" (Recommended)\". Do not ask about things you can find out yourself.";
}

JSONValue AskUserQuestionTool::inputSchema() const
{
    static const JSONValue schema = [] {
        JSONValue option = JSONValue::object({
            { "type", "object" },
            { "properties",
                JSONValue::object({
                    { "label", describedString("The choice, one to five words") },
                    { "description", describedString("What choosing it means") },
                }) },
            { "required", JSONValue::array({ "label", "description" }) },
        });
        JSONValue question = JSONValue::object({
            { "type", "object" },
            { "properties",
                JSONValue::object({
                    { "question", describedString("The full question, ending with a question mark") },
                    { "header", describedString("Very short label for the question, at most 12 characters") },
                    { "multiSelect",
                        JSONValue::object({ { "type", "boolean" },
                            { "description", "true when the user may choose more than one option" } }) },
                    { "options",
                        JSONValue::object({ { "type", "array" }, { "minItems", 2 }, { "maxItems", 4 }, { "items", option } }) },
                }) },
            { "required", JSONValue::array({ "question", "header", "options", "multiSelect" }) },
        });
        return JSONValue::object({
            { "type", "object" },
            { "properties",
                JSONValue::object({
                    { "questions",
                        JSONValue::object({ { "type", "array" }, { "minItems", 1 }, { "maxItems", 4 }, { "items", question } }) },
                }) },
            { "required", JSONValue::array({ "questions" }) },
        });
    }();
    return schema;
}

ToolOutput AskUserQuestionTool::run(const JSONValue& input, const ToolContext&, std::stop_token token) const
{
    auto read = readQuestions(input);
    if (auto* refusal = std::get_if<std::string>(&read))
        return ToolOutput::error(*refusal);
    const auto& questions = std::get<std::vector<UserQuestion>>(read);
    auto answers = m_ask ? m_ask(questions, token) : std::nullopt;
    if (!answers)
        return ToolOutput("The user did not answer the questions. Continue with what you know, or ask in plain text if "
                          "you cannot.",
            false);
    return ToolOutput(renderAnswers(questions, *answers), false);
}

std::string AskUserQuestionTool::renderAnswers(const std::vector<UserQuestion>& questions, const UserAnswers& answers)
{
    std::string entries;
    for (std::size_t i = 0; i < questions.size(); ++i) {
        if (i > 0)
            entries += ", ";
        entries += "\"" + questions[i].question + "\" = ";
        auto answer = answers.find(i);
        entries += answer != answers.end() ? "\"" + answer->second + "\"" : std::string("(no answer)");
    }
    return "The user answered: " + entries + ". Continue with these answers in mind.";
}

} // namespace zephra

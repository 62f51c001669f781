#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/AskUserQuestionTool.h"
#include "ZephraCodeKit/Tools/FormQuestionTool.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zephra {
namespace {

// The host's ask function: records what it was shown and answers as told.
struct AskDouble {
    std::vector<std::vector<UserQuestion>> shown;
    std::optional<UserAnswers> answers;

    AskUserFunction function()
    {
        return [this](const std::vector<UserQuestion>& questions, std::stop_token) {
            shown.push_back(questions);
            return answers;
        };
    }
};

JSONValue option(std::string label, JSONValue description = "d")
{
    return JSONValue::object({ { "label", label }, { "description", description } });
}

JSONValue question(JSONValue text, JSONValue options, JSONValue header = "H", JSONValue multi = false)
{
    return JSONValue::object({ { "question", text }, { "header", header }, { "options", options }, { "multiSelect", multi } });
}

JSONValue questions(std::initializer_list<JSONValue> list) { return JSONValue::object({ { "questions", JSONValue::array(list) } }); }

TEST(AskUserQuestionTool, RefusesMalformedQuestionsWithoutAsking)
{
    AskDouble ask;
    AskUserQuestionTool tool(ask.function());
    ToolContext context("/");
    auto two = JSONValue::array({ option("a"), option("b") });
    struct Refusal {
        JSONValue input;
        const char* message;
    };
    const Refusal refusals[] = {
        { questions({}), "questions must be an array of one to four questions" },
        { questions({ question("q1?", two), question("q2?", two), question("q3?", two), question("q4?", two),
              question("q5?", two) }),
            "questions must be an array of one to four questions" },
        { JSONValue::object({ { "questions", "q?" } }), "questions must be an array of one to four questions" },
        { questions({ question("a?", two), question("b?", two), question("   ", two) }), "questions[2] needs a question" },
        { questions({ question(7, two) }), "questions[0] needs a question" },
        { questions({ question("same?", two), question(" same?\n", two) }), "questions[1] repeats an earlier question" },
        { questions({ question("q?", JSONValue::array({ "a", "b" })) }),
            "questions[0] needs two to four options, each with a label" },
        { questions({ question("q?", JSONValue::array({ option("a"), option("  ") })) }),
            "questions[0] needs two to four options, each with a label" },
    };
    for (const auto& refusal : refusals)
        EXPECT_EQ(tool.run(refusal.input, context, {}), ToolOutput::error(refusal.message)) << refusal.input.serialized();
    EXPECT_TRUE(ask.shown.empty());
}

TEST(AskUserQuestionTool, AsksAndRendersTheAnswers)
{
    AskDouble ask;
    ask.answers = UserAnswers { { 0, "Rust" } };
    AskUserQuestionTool tool(ask.function());
    ToolContext context("/");
    auto five = JSONValue::array({ option(" Rust ", "  kept  "), option("Go", 3), option("C"), option("D"), JSONValue::object({}) });
    auto input = questions({ question(" Language? ", five, std::string(30, 'h'), "true"),
        question("Scope?", JSONValue::array({ option("all"), option("some") }), JSONValue(), true) });
    EXPECT_EQ(tool.run(input, context, {}),
        ToolOutput("The user answered: \"Language?\" = \"Rust\", \"Scope?\" = (no answer). Continue with these answers in "
                   "mind.",
            false));
    ASSERT_EQ(ask.shown.size(), 1u);
    const auto& shown = ask.shown[0];
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0],
        (UserQuestion { "Language?", std::string(30, 'h'),
            { { "Rust", "  kept  " }, { "Go", "" }, { "C", "d" }, { "D", "d" } }, false, UserQuestion::Kind::choice, "",
            true, false }));
    EXPECT_EQ(shown[1].header, "");
    EXPECT_TRUE(shown[1].multiSelect);

    ask.answers.reset();
    EXPECT_EQ(tool.run(input, context, {}),
        ToolOutput("The user did not answer the questions. Continue with what you know, or ask in plain text if you "
                   "cannot.",
            false));
}

JSONValue field(JSONValue label, JSONValue tipo = JSONValue(), JSONValue opcoes = JSONValue())
{
    std::vector<JSONObject::Member> members = { { "label", label } };
    if (!tipo.isNull())
        members.push_back({ "tipo", tipo });
    if (!opcoes.isNull())
        members.push_back({ "opcoes", opcoes });
    return JSONValue(JSONObject(std::move(members)));
}

JSONValue form(std::vector<JSONValue> fields)
{
    return JSONValue::object({ { "perguntas", JSONValue(JSONValue::Array(fields.begin(), fields.end())) } });
}

TEST(FormQuestionTool, MapsTiposToKinds)
{
    auto some = JSONValue::array({ "a", "b" });
    struct Case {
        JSONValue tipo;
        JSONValue opcoes;
        UserQuestion::Kind kind;
        bool multiSelect;
        std::size_t options;
    };
    using Kind = UserQuestion::Kind;
    const Case cases[] = {
        { "texto", some, Kind::text, false, 0 },
        { "texto_longo", JSONValue(), Kind::longText, false, 0 },
        { "escolha", some, Kind::choice, false, 2 },
        { "escolha", JSONValue(), Kind::text, false, 0 },
        { "multipla", some, Kind::choice, true, 2 },
        { "Multiple choice", some, Kind::choice, true, 2 },
        { "Multiple choice", JSONValue(), Kind::text, false, 0 },
        { "radio", some, Kind::choice, false, 2 },
        { "opção única", JSONValue(), Kind::text, false, 0 },
        { "textarea", JSONValue(), Kind::longText, false, 0 },
        { "textarea", some, Kind::longText, false, 0 },
        { "Texto", JSONValue(), Kind::text, false, 0 },
        { "Texto", some, Kind::choice, false, 2 },
        { JSONValue(), some, Kind::choice, false, 2 },
        { 5, JSONValue(), Kind::text, false, 0 },
    };
    for (const auto& c : cases) {
        auto fields = FormQuestionTool::parse(form({ field("Q", c.tipo, c.opcoes) }));
        ASSERT_EQ(fields.size(), 1u) << c.tipo.serialized();
        EXPECT_EQ(fields[0].kind, c.kind) << c.tipo.serialized();
        EXPECT_EQ(fields[0].multiSelect, c.multiSelect) << c.tipo.serialized();
        EXPECT_EQ(fields[0].options.size(), c.options) << c.tipo.serialized();
        EXPECT_TRUE(fields[0].form);
        EXPECT_TRUE(fields[0].required);
    }
}

TEST(FormQuestionTool, RepairsOrDropsWhatIsMalformed)
{
    std::vector<JSONValue> many(40, JSONValue::object({}));
    many.push_back(field("late"));
    EXPECT_TRUE(FormQuestionTool::parse(form(many)).empty());
    EXPECT_TRUE(FormQuestionTool::parse(JSONValue::object({ { "perguntas", "x" } })).empty());

    std::vector<JSONValue> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back(field("F" + std::to_string(i)));
    EXPECT_EQ(FormQuestionTool::parse(form(twelve)).size(), 10u);

    auto fields = FormQuestionTool::parse(form({ field("Same"), field("  Same  "), field("   "),
        field(std::string(198, 'x') + "  yz"),
        field("Choice", "escolha",
            JSONValue::array({ "1", "2", "2", " ", 3, "4", "5", "6", "7", "8", "9", "10", "11", std::string(130, 'o') })) }));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].question, "Same");
    EXPECT_EQ(fields[1].question, std::string(198, 'x'));
    std::vector<std::string> labels;
    for (const auto& option : fields[2].options)
        labels.push_back(option.label);
    EXPECT_EQ(labels, (std::vector<std::string> { "1", "2", "4", "5", "6", "7", "8", "9", "10", "11" }));

    auto detailed = FormQuestionTool::parse(form({ JSONValue::object({ { "label", "P" },
        { "placeholder", std::string(200, 'p') }, { "obrigatoria", "false" } }),
        JSONValue::object({ { "label", "Q" }, { "obrigatoria", false } }) }));
    ASSERT_EQ(detailed.size(), 2u);
    EXPECT_EQ(detailed[0].placeholder, std::string(160, 'p'));
    EXPECT_TRUE(detailed[0].required);
    EXPECT_FALSE(detailed[1].required);
}

TEST(FormQuestionTool, AnswersStayWithTheirFields)
{
    AskDouble ask;
    ask.answers = UserAnswers { { 0, "Ana" }, { 2, "SP" } };
    FormQuestionTool tool(ask.function());
    ToolContext context("/");
    auto input = form({ field("Nome"), field("Idade"), field("Cidade") });
    EXPECT_EQ(tool.run(input, context, {}),
        ToolOutput("The user answered: \"Nome\" = \"Ana\", \"Idade\" = (no answer), \"Cidade\" = \"SP\". Continue with "
                   "these answers in mind.",
            false));
    EXPECT_EQ(tool.run(form({}), context, {}), ToolOutput::error("perguntas needs at least one field with a label"));
    ask.answers.reset();
    EXPECT_EQ(tool.run(input, context, {}),
        ToolOutput("The user did not answer the form. Continue with what you know, or ask in plain text if you cannot.",
            false));
}

TEST(FormQuestionTool, ACancelledWaitEndsAsNoAnswer)
{
    std::mutex mutex;
    std::condition_variable_any changed;
    bool waiting = false;
    FormQuestionTool tool([&](const std::vector<UserQuestion>&, std::stop_token token) -> std::optional<UserAnswers> {
        std::unique_lock lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, token, [] { return false; });
        return std::nullopt;
    });
    ToolContext context("/");
    std::stop_source stop;
    std::jthread canceller([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting; });
        stop.request_stop();
    });
    auto output = tool.run(form({ field("Nome") }), context, stop.get_token());
    EXPECT_FALSE(output.isError);
    EXPECT_TRUE(output.text.starts_with("The user did not answer the form.")) << output.text;
}

} // namespace
} // namespace zephra

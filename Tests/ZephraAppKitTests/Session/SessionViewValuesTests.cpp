/*
 * Checks how SessionViewValues turns session values into the QVariant maps and lists the views
 * read, and turns the views' answers back into indexed answers. An approval keeps its whole detail
 * beside a shorter display form. Absent fields read as null, and an absent request or activity
 * gives an invalid QVariant. Questions keep their order and fields, and answers keyed by text
 * reach every question with that text.
 */
#include "ZephraAppKit/Session/SessionViewValues.h"

#include <gtest/gtest.h>

#include <string>

namespace zephra {
namespace {

// Builds a question whose kind follows form: text for a form question, choice otherwise. Tests set
// another kind only where they need it.
UserQuestion asking(std::string text, bool form = false)
{
    UserQuestion question;
    question.question = std::move(text);
    question.form = form;
    question.kind = form ? UserQuestion::Kind::text : UserQuestion::Kind::choice;
    return question;
}

TEST(SessionViewValues, AnApprovalCarriesItsCutDetailBesideTheWholeOne)
{
    // With a 5000-character detail, "detail" stays whole while "displayDetail" is shorter. The id
    // is the UUID's upper-case text.
    auto request = ApprovalRequest::make(UUID::random(), "Bash", std::string(5000, 'x'), "Rodar.", true);
    auto map = SessionViewValues::approval(request).toMap();
    EXPECT_EQ(map["tool"].toString(), "Bash");
    EXPECT_EQ(map["detail"].toString().size(), 5000);
    EXPECT_LT(map["displayDetail"].toString().size(), 5000);
    EXPECT_TRUE(map["unsandboxed"].toBool());
    EXPECT_EQ(map["id"].toString().toStdString(), request.id.upperText());

    auto plain = ApprovalRequest::make(UUID::random(), "Read", std::nullopt, "", false);
    auto plainMap = SessionViewValues::approval(plain).toMap();
    EXPECT_TRUE(plainMap["detail"].isNull());
    EXPECT_FALSE(SessionViewValues::approval(std::nullopt).isValid());
}

TEST(SessionViewValues, AQuestionKeepsItsFieldsInOrder)
{
    QuestionRequest request { UUID::random(), { asking("Qual banco?"), asking("Nome do projeto", true) } };
    request.questions[0].options = { { "PostgreSQL", "Relacional" }, { "SQLite", "" } };
    request.questions[0].multiSelect = true;
    request.questions[1].kind = UserQuestion::Kind::longText;
    request.questions[1].required = false;

    auto questions = SessionViewValues::question(request).toMap()["questions"].toList();
    ASSERT_EQ(questions.size(), 2);
    auto first = questions[0].toMap();
    EXPECT_EQ(first["question"].toString(), "Qual banco?");
    EXPECT_TRUE(first["multiSelect"].toBool());
    EXPECT_EQ(first["kind"].toString(), "choice");
    EXPECT_EQ(first["options"].toList()[1].toMap()["label"].toString(), "SQLite");
    auto second = questions[1].toMap();
    EXPECT_EQ(second["kind"].toString(), "longText");
    EXPECT_FALSE(second["required"].toBool());
    EXPECT_TRUE(second["form"].toBool());
}

// Answers are keyed by question text. A key shared by several questions answers each of them by
// index, so "Nome" gives 0 and 2. Unknown keys are dropped, and an empty string still counts as an
// answer.
TEST(SessionViewValues, AnswersByTextReachEveryQuestionWithThatText)
{
    QuestionRequest request { UUID::random(), { asking("Nome"), asking("Cor"), asking("Nome") } };
    struct Case {
        QVariantMap byText;
        UserAnswers expected;
    };
    const Case cases[] = {
        { {}, {} },
        { { { "Cor", "azul" } }, { { 1, "azul" } } },
        { { { "Nome", "Ana" } }, { { 0, "Ana" }, { 2, "Ana" } } },
        { { { "Outra", "x" }, { "Cor", "" } }, { { 1, "" } } },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(SessionViewValues::answers(request, entry.byText), entry.expected);
}

TEST(SessionViewValues, TodoStatusesUseTheViewsWords)
{
    std::vector<TodoItem> items { { "Ler", TodoStatus::completed, "Lendo" }, { "Corrigir", TodoStatus::inProgress, "Corrigindo" },
        { "Testar", TodoStatus::pending, "Testando" } };
    auto list = SessionViewValues::todos(items);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].toMap()["status"].toString(), "completed");
    EXPECT_EQ(list[1].toMap()["status"].toString(), "inProgress");
    EXPECT_EQ(list[2].toMap()["status"].toString(), "pending");
    EXPECT_EQ(list[1].toMap()["activeForm"].toString(), "Corrigindo");
}

TEST(SessionViewValues, AnActivityWithoutDetailReadsAsNull)
{
    // startedAt is exposed as a double of seconds since the reference date, so 100 in reads as 100
    // out. A missing detail reads as null.
    ActivityStatus status { "Pensando", std::nullopt, Date::fromSecondsSinceReferenceDate(100), std::nullopt };
    auto map = SessionViewValues::activity(status).toMap();
    EXPECT_EQ(map["label"].toString(), "Pensando");
    EXPECT_TRUE(map["detail"].isNull());
    EXPECT_DOUBLE_EQ(map["startedAt"].toDouble(), 100);
    EXPECT_FALSE(SessionViewValues::activity(std::nullopt).isValid());
}

} // namespace
} // namespace zephra

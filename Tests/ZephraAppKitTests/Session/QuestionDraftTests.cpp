// The answers a question or form card collects.
#include "ZephraAppKit/Session/QuestionDraft.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

// A required (by default) choice question with three options, where `multi` picks multi- or
// single-select.
UserQuestion choice(std::string text, bool multi, bool required = true)
{
    UserQuestion question;
    question.question = std::move(text);
    question.options = { { "Zero", "" }, { "One", "" }, { "Two", "" } };
    question.multiSelect = multi;
    question.required = required;
    return question;
}

// A form field for long text, with no options.
UserQuestion typed(std::string text, bool required = true)
{
    UserQuestion question;
    question.question = std::move(text);
    question.kind = UserQuestion::Kind::longText;
    question.required = required;
    question.form = true;
    return question;
}

TEST(QuestionDraft, MultipleChoiceKeepsOptionOrderAndTheAlternative)
{
    QuestionDraft draft({ choice("Which?", true) });
    // Calls are (option, question). Ticking option 2 before option 0 still answers in option
    // order, "Zero, Two". The alternative text is trimmed and added last, but is kept raw once
    // stored.
    draft.toggle(2, 0);
    draft.toggle(0, 0);
    EXPECT_EQ(draft.answers(), (UserAnswers { { 0, "Zero, Two" } }));
    draft.setOther("  and more \n", 0);
    EXPECT_EQ(draft.answers(), (UserAnswers { { 0, "Zero, Two, and more" } }));
    draft.toggle(2, 0);
    EXPECT_EQ(draft.selected(0), (std::set<int> { 0 }));
    EXPECT_EQ(draft.otherText(0), "  and more \n");
}

TEST(QuestionDraft, SingleChoiceAndItsAlternativeReplaceEachOther)
{
    QuestionDraft draft({ choice("Which?", false) });
    // In single-select, ticking 1 replaces 0, and ticking 1 again keeps it selected. A blank
    // alternative leaves the choice alone, a non-blank one clears the selection, and ticking an
    // option clears the alternative.
    draft.toggle(0, 0);
    draft.toggle(1, 0);
    draft.toggle(1, 0);
    EXPECT_EQ(draft.selected(0), (std::set<int> { 1 }));
    draft.setOther("   ", 0); // blank: the choice stays, nothing added
    EXPECT_EQ(draft.answers(), (UserAnswers { { 0, "One" } }));
    draft.setOther(" mine ", 0);
    EXPECT_TRUE(draft.selected(0).empty());
    EXPECT_EQ(draft.answers(), (UserAnswers { { 0, "mine" } }));
    draft.toggle(2, 0);
    EXPECT_EQ(draft.otherText(0), "");
    EXPECT_EQ(draft.answers(), (UserAnswers { { 0, "Two" } }));
}

TEST(QuestionDraft, CompletenessAndAnswersByPosition)
{
    // Answers are keyed by question position and trimmed. Whitespace-only text doesn't count as
    // answered, and an unanswered optional question is left out of the answers.
    QuestionDraft draft({ typed("Name"), typed("Name", false), choice("Pick", false, false) });
    EXPECT_FALSE(draft.isComplete());
    draft.setText(" \n ", 0);
    EXPECT_FALSE(draft.isAnswered(0));
    draft.setText("  Ana\n", 0);
    EXPECT_TRUE(draft.isComplete());
    draft.setText("Bia", 1);
    // Two fields with one label keep their own answers.
    EXPECT_EQ(draft.answers(), (UserAnswers { { 0, "Ana" }, { 1, "Bia" } }));
    EXPECT_EQ(draft.text(0), "  Ana\n");
}

TEST(QuestionDraft, OptionalOnlyIsCompleteWhenEmpty)
{
    // With only optional questions, the draft is complete while still giving no answers.
    QuestionDraft draft({ typed("A", false), choice("B", true, false) });
    EXPECT_TRUE(draft.isComplete());
    EXPECT_TRUE(draft.answers().empty());
}

TEST(QuestionDraft, PositionsOutOfRangeChangeNothing)
{
    QuestionDraft draft({ choice("Which?", true) });
    // Option 3 is past the three options, -1 is negative, and question 1 doesn't exist. Each call
    // must leave the draft equal to this copy.
    auto before = draft;
    draft.toggle(3, 0);
    draft.toggle(-1, 0);
    draft.toggle(0, 1);
    draft.setOther("x", 5);
    draft.setText("x", -1);
    EXPECT_EQ(draft, before);
    EXPECT_FALSE(draft.isAnswered(7));
    EXPECT_FALSE(draft.isAnswered(-1));
}

} // namespace
} // namespace zephra

#pragma once

#include "ZephraCodeKit/Tooling/UserQuestion.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zephra {

// The answers a question or form card collects before they go back to the
// agent. Questions and options are addressed by position; positions out of
// range change nothing and read as unanswered.
class QuestionDraft {
public:
    explicit QuestionDraft(std::vector<UserQuestion> questions);

    const std::vector<UserQuestion>& questions() const { return m_questions; }
    std::set<int> selected(int question) const;
    std::string otherText(int question) const;
    std::string text(int question) const;

    // A single choice becomes exactly that option (dropping a typed
    // alternative); a multiple choice toggles it.
    void toggle(int option, int question);
    // A non-blank alternative replaces the option chosen in a single choice.
    void setOther(std::string text, int question);
    void setText(std::string text, int question);

    bool isAnswered(int question) const;
    // Every required question has an answer.
    bool isComplete() const;
    // The answers by question position: the chosen labels in option order,
    // then the typed alternative, joined by ", "; or the typed text trimmed.
    // Unanswered questions have no entry. Keyed by position, not by question
    // text, so two questions with the same text keep their own answers.
    UserAnswers answers() const;

    bool operator==(const QuestionDraft&) const = default;

private:
    const UserQuestion* question(int position) const;
    std::optional<std::string> answer(int position) const;

    std::vector<UserQuestion> m_questions;
    std::map<int, std::set<int>> m_chosen;
    std::map<int, std::string> m_other;
    std::map<int, std::string> m_texts;
};

} // namespace zephra

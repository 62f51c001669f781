/*
 * Holds the in-progress answers to an agent's questions. Three maps keyed by question position
 * hold the chosen option indexes, a typed alternative and free text. The edit methods write to
 * them only for positions the question list has. `answer` turns one position's state into a final
 * string or none. `isAnswered`, `isComplete` and `answers` are all built on it, so they agree on
 * what counts as answered.
 */
#include "ZephraAppKit/Session/QuestionDraft.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

QuestionDraft::QuestionDraft(std::vector<UserQuestion> questions)
    : m_questions(std::move(questions))
{
}

const UserQuestion* QuestionDraft::question(int position) const
{
    // Negative positions are rejected before the cast, so they can't wrap into a huge index.
    if (position < 0 || static_cast<std::size_t>(position) >= m_questions.size())
        return nullptr;
    return &m_questions[static_cast<std::size_t>(position)];
}

std::set<int> QuestionDraft::selected(int question) const
{
    auto found = m_chosen.find(question);
    // Returns a copy; a question never touched reads as an empty set.
    return found == m_chosen.end() ? std::set<int> {} : found->second;
}

std::string QuestionDraft::otherText(int question) const
{
    auto found = m_other.find(question);
    return found == m_other.end() ? std::string() : found->second;
}

std::string QuestionDraft::text(int question) const
{
    auto found = m_texts.find(question);
    return found == m_texts.end() ? std::string() : found->second;
}

void QuestionDraft::toggle(int option, int position)
{
    auto* asked = question(position);
    // Rejecting out-of-range options here is what lets `answer` index `options` without a check.
    if (!asked || option < 0 || static_cast<std::size_t>(option) >= asked->options.size())
        return;
    if (!asked->multiSelect) {
        // Choosing 2 after 0 leaves {2}, and any typed alternative is dropped.
        m_chosen[position] = { option };
        m_other.erase(position);
        return;
    }
    auto& chosen = m_chosen[position];
    // `erase` returns 0 when the option is absent, which then inserts it. Toggling 1 on {1, 3}
    // gives {3}; toggling 1 again gives {1, 3}.
    if (!chosen.erase(option))
        chosen.insert(option);
}

void QuestionDraft::setOther(std::string text, int position)
{
    auto* asked = question(position);
    if (!asked)
        return;
    // Blankness is tested on a trimmed copy, but the text is stored untrimmed so the field keeps
    // what was typed. A blank alternative leaves a single choice's option in place.
    bool blank = text::trimmingWhitespaceAndNewlines(text).empty();
    m_other[position] = std::move(text);
    if (!asked->multiSelect && !blank)
        m_chosen[position].clear();
}

void QuestionDraft::setText(std::string text, int position)
{
    if (question(position))
        m_texts[position] = std::move(text);
}

std::optional<std::string> QuestionDraft::answer(int position) const
{
    auto* asked = question(position);
    if (!asked)
        return std::nullopt;
    // Every kind other than choice reads the free text; whitespace-only text counts as unanswered.
    if (asked->kind != UserQuestion::Kind::choice) {
        auto written = text(position);
        auto typed = text::trimmingWhitespaceAndNewlines(written);
        return typed.empty() ? std::nullopt : std::optional<std::string>(typed);
    }
    std::string joined;
    auto add = [&](std::string_view part) {
        if (!joined.empty())
            joined += ", ";
        joined += part;
    };
    for (int option : selected(position)) // a set: ascending, the options' order
        add(asked->options[static_cast<std::size_t>(option)].label);
    auto other = otherText(position);
    auto typed = text::trimmingWhitespaceAndNewlines(other);
    if (!typed.empty())
        add(typed);
    // An option with an empty label leaves `joined` empty while the set is not, which still yields
    // an answer, the empty string. Example: labels "A" and "C" chosen with other " x " give "A, C,
    // x".
    if (joined.empty() && selected(position).empty())
        return std::nullopt;
    return joined;
}

bool QuestionDraft::isAnswered(int question) const { return answer(question).has_value(); }

bool QuestionDraft::isComplete() const
{
    for (std::size_t i = 0; i < m_questions.size(); ++i) {
        // Only required questions can block completion.
        if (m_questions[i].required && !isAnswered(static_cast<int>(i)))
            return false;
    }
    return true;
}

UserAnswers QuestionDraft::answers() const
{
    UserAnswers result;
    for (std::size_t i = 0; i < m_questions.size(); ++i) {
        // Unanswered positions get no entry, so the map may skip positions.
        if (auto text = answer(static_cast<int>(i)))
            result.emplace(i, std::move(*text));
    }
    return result;
}

} // namespace zephra


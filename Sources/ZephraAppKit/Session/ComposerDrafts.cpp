/*
 * Keeps one draft per session id, and removes the entry whenever a blank draft is kept. So draft()
 * gives none both for a session never seen and for one whose composer was emptied.
 */
#include "ZephraAppKit/Session/ComposerDrafts.h"

#include "ZephraModelKit/Support/Text.h"

namespace zephra {

bool ComposerDrafts::Draft::isEmpty() const
{
    // Text of nothing but spaces and line breaks counts as empty. Non-blank text is stored
    // untrimmed.
    return attachments.empty() && text::trimmingWhitespaceAndNewlines(text).empty();
}

std::optional<ComposerDrafts::Draft> ComposerDrafts::draft(const std::string& sessionID) const
{
    auto found = m_drafts.find(sessionID);
    if (found == m_drafts.end())
        return std::nullopt;
    return found->second;
}

void ComposerDrafts::keep(Draft draft, const std::string& sessionID)
{
    if (draft.isEmpty()) {
        m_drafts.erase(sessionID);
        return;
    }
    m_drafts.insert_or_assign(sessionID, std::move(draft));
}

} // namespace zephra

/*
 * Keeps the quick-entry draft in memory and in the preferences, loading it once at construction.
 * Decides what a submission means from the trimmed draft and the sign-in flag.
 */
#include "ZephraAppKit/Background/QuickEntry.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

QuickEntry::QuickEntry(std::shared_ptr<PreferencesStore> defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
    , m_draft(m_defaults->string(draftKey).value_or(""))
{
}

void QuickEntry::setDraft(std::string text)
{
    // Compared before the move, because m_draft then holds the new text.
    bool changed = text != m_draft;
    m_draft = std::move(text);
    m_defaults->set(draftKey, m_draft);
    if (changed)
        emit draftChanged();
}

QuickEntry::Outcome QuickEntry::submit(bool signedIn)
{
    std::string text(text::trimmingWhitespaceAndNewlines(m_draft));
    // Blank text is ignored before sign-in is checked, and after either refusal the draft stays as
    // typed.
    if (text.empty())
        return {Outcome::Case::ignored, {}};
    if (!signedIn)
        return {Outcome::Case::needsSignIn, {}};
    setDraft("");
    return {Outcome::Case::send, std::move(text)};
}

} // namespace zephra

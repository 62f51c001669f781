/*
 * Checks how QuickEntry turns its draft into a submission outcome and keeps the draft under the
 * "quickEntry.draft" preference across instances.
 */
#include "ZephraAppKit/Background/QuickEntry.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Outcome = QuickEntry::Outcome;

// Sending trims surrounding spaces and newlines and clears the draft, while a blank or empty draft
// is ignored and left as it was. A non-blank draft while signed out gives needsSignIn and keeps
// the draft. In every case the stored preference equals the draft afterwards.
TEST(QuickEntry, SubmissionOutcomes)
{
    struct Case {
        const char* draft;
        bool signedIn;
        Outcome outcome;
        const char* draftAfter;
    };
    const Case cases[] = {
        {"  olá  ", true, {Outcome::Case::send, "olá"}, ""},
        {" \n \t\n", true, {Outcome::Case::ignored, ""}, " \n \t\n"},
        {"", false, {Outcome::Case::ignored, ""}, ""},
        {"pergunta", false, {Outcome::Case::needsSignIn, ""}, "pergunta"},
        {"linha 1\nlinha 2\n", true, {Outcome::Case::send, "linha 1\nlinha 2"}, ""},
    };
    for (const auto& c : cases) {
        auto defaults = PreferencesStore::inMemory();
        QuickEntry entry(defaults);
        entry.setDraft(c.draft);
        EXPECT_EQ(entry.submit(c.signedIn), c.outcome) << c.draft;
        EXPECT_EQ(entry.draft(), c.draftAfter) << c.draft;
        EXPECT_EQ(defaults->string("quickEntry.draft"), c.draftAfter) << c.draft;
    }
}

// A second QuickEntry over the same store starts with the draft the first left after needsSignIn,
// and sends it once signed in.
TEST(QuickEntry, TheDraftSurvivesARelaunchAndNeedsSignInKeepsIt)
{
    auto defaults = PreferencesStore::inMemory();
    {
        QuickEntry entry(defaults);
        entry.setDraft("como faço X?");
        EXPECT_EQ(entry.submit(false).kind, Outcome::Case::needsSignIn);
    }
    QuickEntry relaunched(defaults);
    EXPECT_EQ(relaunched.draft(), "como faço X?");
    EXPECT_EQ(relaunched.submit(true), (Outcome {Outcome::Case::send, "como faço X?"}));
}

} // namespace
} // namespace zephra

#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

// The unsent composer contents of each session, so switching sessions keeps
// what the user typed and attached in each. In memory only; GUI thread only.
// Never holds an empty draft.
class ComposerDrafts {
public:
    struct Draft {
        std::string text; // as typed, not trimmed
        std::vector<std::string> attachments; // in the order added

        // Blank text (white space and line breaks) and no attachments.
        bool isEmpty() const;
        bool operator==(const Draft&) const = default;
    };

    std::optional<Draft> draft(const std::string& sessionID) const;
    // Stores the draft, or forgets the session's entry when it is empty.
    void keep(Draft draft, const std::string& sessionID);

private:
    std::map<std::string, Draft, std::less<>> m_drafts;
};

} // namespace zephra

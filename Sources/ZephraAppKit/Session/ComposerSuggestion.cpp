#include "ZephraAppKit/Session/ComposerSuggestion.h"

namespace zephra {

// Prefixes the value with its kind, so a file and a command with the same value get different ids.
std::string ComposerSuggestion::id() const
{
    return (insertion.kind == Insertion::Kind::file ? "file:" : "command:") + insertion.value;
}

} // namespace zephra

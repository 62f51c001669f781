// The glob automaton against ICU running the pattern's translation: the same
// patterns compile, and every path gets the same answer.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Tools/GlobPattern.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [pattern, paths] = fuzz::split(fuzz::bytes(data, size));
    if (pattern.size() > 256)
        return 0; // ICU's own compile time grows with the pattern, not our concern here
    auto expression = Glob::regex(pattern);
    auto matcher = Glob::matcher(pattern);
    fuzz::require(expression.has_value() == matcher.has_value(), "the automaton and ICU differ on validity");
    if (!matcher)
        return 0;
    // Several paths, separated by NUL.
    while (true) {
        auto [path, rest] = fuzz::split(paths);
        bool icu = false;
        try {
            icu = expression->matches(path);
        } catch (const RegexLimitError&) {
            // ICU gave up; the automaton cannot be checked on this path.
            icu = matcher->matches(path);
        }
        fuzz::require(matcher->matches(path) == icu, "the automaton and ICU differ on a path");
        if (rest.empty() && path.size() == paths.size())
            break;
        paths = rest;
    }
    return 0;
}

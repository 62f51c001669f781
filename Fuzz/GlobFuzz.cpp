// The glob automaton against ICU running the pattern's translation: the same
// patterns compile, and every path gets the same answer.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Search/GlobPattern.h"

#include <algorithm>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [pattern, paths] = fuzz::split(fuzz::bytes(data, size));
    if (pattern.size() > 256)
        return 0; // ICU's own compile time grows with the pattern, not our concern here
    // Each "*" is a ".*" for ICU, which backtracks through all of them: past
    // a few, ICU needs seconds per path and is no reference any more.
    if (std::count(pattern.begin(), pattern.end(), '*') > 8)
        return 0;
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
            // ICU gave up: no reference for this path, and each further path
            // would cost ICU its whole time limit again.
            return 0;
        }
        fuzz::require(matcher->matches(path) == icu, "the automaton and ICU differ on a path");
        if (rest.empty() && path.size() == paths.size())
            break;
        paths = rest;
    }
    return 0;
}

// Permission rules: a rule's text reads back as the same rule, and the
// command wildcard match agrees with a plain table-filling reference (every
// pattern prefix against every text prefix), which is slow but obviously
// right: "*" is any text, everything else literal, and a final " *" or ":*"
// also covers the bare prefix.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Permissions/PermissionRule.h"

#include <vector>

using namespace zephra;

namespace {

bool referenceStarMatch(std::string_view pattern, std::string_view text)
{
    // matched[j]: the pattern read so far matches the first j bytes of text.
    std::vector<char> matched(text.size() + 1, 0);
    matched[0] = 1;
    for (char p : pattern) {
        std::vector<char> next(text.size() + 1, 0);
        if (p == '*') {
            char any = 0;
            for (std::size_t j = 0; j <= text.size(); ++j)
                next[j] = any = any || matched[j];
        } else {
            for (std::size_t j = 1; j <= text.size(); ++j)
                next[j] = matched[j - 1] && text[j - 1] == p;
        }
        matched = std::move(next);
    }
    return matched[text.size()];
}

bool referenceWildcardMatch(std::string pattern, std::string_view text)
{
    if (pattern.ends_with(":*"))
        pattern.replace(pattern.size() - 2, 2, " *");
    if (!pattern.ends_with(" *"))
        return referenceStarMatch(pattern, text);
    std::string bare = pattern.substr(0, pattern.size() - 2);
    if (referenceStarMatch(bare, text))
        return true;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == ' ' && referenceStarMatch(bare, text.substr(0, at)))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [pattern, text] = fuzz::split(fuzz::bytes(data, size));
    if (auto rule = PermissionRule::parse(pattern)) {
        auto again = PermissionRule::parse(rule->text());
        fuzz::require(again == rule, "a rule's text reads as another rule");
    }
    // The reference fills a table of pattern by text: keep it small.
    if (pattern.size() > 64 || text.size() > 1024)
        return 0;
    fuzz::require(PermissionRule::wildcardMatch(pattern, text) == referenceWildcardMatch(std::string(pattern), text),
        "the wildcard match differs from the reference");
    return 0;
}

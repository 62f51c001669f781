// Prompts with attachments, both ways. Any stored prompt splits without
// failing, and what it splits into composes back to a prompt that splits the
// same way; text and paths whose mentions read back one by one also read
// back together.
#include "FuzzSupport.h"

#include "ZephraAppKit/Session/Attachments.h"

#include <string>
#include <vector>

using namespace zephra;

namespace {

std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        result.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool allNonEmpty(const std::vector<std::string>& paths)
{
    for (const auto& path : paths) {
        if (path.empty())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto input = fuzz::bytes(data, size);
    auto split = Attachments::split(input);
    // An empty path ("@\"\"") has no mention of its own to be written back as.
    if (!split.paths.empty() && allNonEmpty(split.paths)) {
        auto again = Attachments::split(Attachments::compose(split.text, split.paths));
        fuzz::require(again == split, "a split prompt composed again splits differently");
    }

    auto [text, list] = fuzz::split(input);
    std::vector<std::string> paths;
    for (auto& path : lines(list)) {
        if (Attachments::split(Attachments::mention(path)) == Attachments::Split { "", { path } })
            paths.push_back(std::move(path));
    }
    if (paths.empty())
        return 0;
    auto composed = Attachments::compose(text, paths);
    auto back = Attachments::split(composed);
    fuzz::require(back.paths == paths, "composed paths do not read back");
    fuzz::require(Attachments::compose(back.text, back.paths) == composed, "the text does not read back");
    return 0;
}

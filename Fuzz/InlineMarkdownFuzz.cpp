// Inline Markdown of model text on any bytes: the result holds no markup but
// the few tags the renderer writes, every address stays inside its quotes,
// and plain text without Markdown characters comes back only escaped.
#include "FuzzSupport.h"

#include "ZephraAppKit/Transcript/InlineMarkdown.h"

#include <array>
#include <string>
#include <string_view>

using namespace zephra;

namespace {

constexpr std::array<std::string_view, 11> tags {
    "<b>", "</b>", "<i>", "</i>", "<s>", "</s>", "<code>", "</code>", "<br>", "</a>", "<a href=\"",
};

void checkMarkup(std::string_view html)
{
    std::size_t at = 0;
    while ((at = html.find_first_of("<>\"", at)) != std::string_view::npos) {
        fuzz::require(html[at] == '<', "a bare > or \" outside a tag");
        bool known = false;
        for (auto tag : tags) {
            if (html.compare(at, tag.size(), tag) != 0)
                continue;
            known = true;
            at += tag.size();
            if (tag == "<a href=\"") {
                auto end = html.find('"', at);
                fuzz::require(end != std::string_view::npos, "an address without its closing quote");
                auto address = html.substr(at, end - at);
                fuzz::require(address.find_first_of("<>") == std::string_view::npos, "markup inside an address");
                fuzz::require(html.compare(end, 2, "\">") == 0, "an address quote that does not close the tag");
                at = end + 2;
            }
            break;
        }
        fuzz::require(known, "markup the renderer does not write");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto text = fuzz::bytes(data, size);
    auto html = InlineMarkdown::toHTML(text);
    checkMarkup(html);
    if (text.find_first_of("\\`*_~[]<\n") == std::string_view::npos)
        fuzz::require(html == InlineMarkdown::escape(text), "plain text changed beyond escaping");
    return 0;
}

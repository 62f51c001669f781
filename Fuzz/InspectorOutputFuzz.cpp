// What git and gh print reaches the inspector's parsers: on any bytes they
// keep their promises, and the shown text never carries layout characters.
#include "FuzzSupport.h"

#include "ZephraAppKit/Inspector/GitChangesProvider.h"
#include "ZephraAppKit/Inspector/InspectorFormat.h"
#include "ZephraAppKit/Inspector/PullRequestsProvider.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/VisibleText.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <string>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text = utf8::decodeLossy(fuzz::bytes(data, size));

    std::size_t items = 1;
    for (char c : text)
        items += c == '\0';
    auto tracked = GitChangesProvider::parseNumstat(text);
    fuzz::require(tracked.size() <= items, "more records than items");
    for (const auto& file : tracked) {
        fuzz::require(!file.path.empty() && file.path.find('\0') == std::string::npos, "a path that is no item");
        fuzz::require(text.find(file.path) != std::string::npos, "a path that is not in the output");
        fuzz::require(file.added.has_value() == file.removed.has_value(), "one count without the other");
        fuzz::require(!file.untracked, "a diff record marked untracked");
    }

    std::string joined;
    for (const auto& file : GitChangesProvider::parseUntracked(text)) {
        fuzz::require(file.untracked && !file.added && !file.removed, "an untracked file with counts");
        joined += file.path + '\0';
    }
    std::string expected;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\0', start);
        auto item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!item.empty())
            expected += item + '\0';
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    fuzz::require(joined == expected, "untracked names changed on the way");

    if (auto requests = PullRequestsProvider::parse(text)) {
        for (const auto& request : *requests) {
            auto scheme = text::lowercased(request.url.scheme());
            auto host = request.url.host();
            fuzz::require(scheme == "http" || scheme == "https", "a pull request that is not on the web");
            fuzz::require(host && !host->empty(), "a pull request without a host");
        }
    }

    auto shown = VisibleText::shown(text, VisibleText::pictures);
    fuzz::require(utf8::isValid(shown), "shown text that is not UTF-8");
    for (unsigned char c : shown)
        fuzz::require(c >= 0x20 && c != 0x7F, "a control character left in shown text");
    for (std::string_view bidi : { "\xE2\x80\xAE", "\xE2\x80\xAB", "\xE2\x81\xA6", "\xE2\x81\xA9" })
        fuzz::require(shown.find(bidi) == std::string::npos, "a bidirectional control left in shown text");
    return 0;
}

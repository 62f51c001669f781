// HTML to text: the fast converter gives what the plain chain of ICU
// replacements gives, for every page the reference can finish.
#include "FuzzSupport.h"

#include "Peers/HTMLTextReference.h"
#include "ZephraCodeKit/Search/HTMLText.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string page(fuzz::bytes(data, size));
    std::string fast = HTMLText::convert(page);
    std::string expected;
    try {
        expected = testing::htmltext::convert(page);
    } catch (const RegexLimitError&) {
        return 0; // ICU gave up: no reference for this page
    }
    fuzz::require(fast == expected, "the converter differs from the plain replacements");
    return 0;
}

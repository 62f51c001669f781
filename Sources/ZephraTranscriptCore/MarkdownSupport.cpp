#include "ZephraTranscriptCore/MarkdownSupport.h"

#include "ZephraModelKit/Support/Text.h"

#include <unicode/uchar.h>

namespace zephra::markdown {

bool startsWithCharacters(std::string_view text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    if (text.size() == prefix.size())
        return true;
    const unsigned char next = static_cast<unsigned char>(text[prefix.size()]);
    // An ASCII character always starts a new cluster here (lines hold no line feed).
    if (next < 0x80)
        return true;
    return text::graphemePrefix(text, text::graphemeCount(prefix)).size() == prefix.size();
}

bool isRegexSpace(char32_t scalar)
{
    if (scalar == '\t' || scalar == '\n' || scalar == '\f' || scalar == '\r')
        return true;
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_Z_MASK) != 0;
}

} // namespace zephra::markdown

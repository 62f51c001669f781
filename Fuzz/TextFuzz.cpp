// The text helpers: decoding, grapheme cuts, normalisation and trimming keep
// their promises on any bytes.
#include "FuzzSupport.h"

#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::bytes(data, size);
    std::string decoded = utf8::decodeLossy(input);
    fuzz::require(utf8::isValid(decoded), "lossy decoding gave invalid UTF-8");
    // The vector validator against the scalar decoder: only invalid bytes
    // are replaced.
    fuzz::require(utf8::isValid(input) == (decoded == input), "the validator and the decoder disagree");

    std::size_t count = text::graphemeCount(decoded);
    // The counts cover zero, one, the middle, the whole text and one past it, so the clamp is
    // tried: asking for count + 1 graphemes must still give a prefix of exactly count graphemes.
    for (std::size_t n : { std::size_t(0), std::size_t(1), count / 2, count, count + 1 }) {
        auto prefix = text::graphemePrefix(decoded, n);
        auto suffix = text::graphemeSuffix(decoded, n);
        fuzz::require(std::string_view(decoded).starts_with(prefix), "a prefix that does not start the text");
        fuzz::require(std::string_view(decoded).ends_with(suffix), "a suffix that does not end the text");
        fuzz::require(text::graphemeCount(prefix) == std::min(n, count), "a prefix of the wrong length");
    }
    // Taking every grapheme must give back every byte, so no trailing bytes may fall outside the
    // last grapheme the counter sees.
    fuzz::require(text::graphemePrefix(decoded, count).size() == decoded.size(), "the whole prefix is not the text");

    std::string composed = text::nfc(decoded);
    fuzz::require(text::isNFC(composed), "nfc is not NFC");
    fuzz::require(text::nfc(composed) == composed, "nfc is not idempotent");
    fuzz::require(text::canonicallyEquivalent(decoded, text::nfd(decoded)), "nfd is not equivalent");
    // composed is the NFC form of decoded, so the two are canonically equivalent and their hashes
    // must agree.
    fuzz::require(text::canonicalHash(decoded) == text::canonicalHash(composed), "equivalent texts hash apart");

    for (auto trimmed : { text::trimmingWhitespaceAndNewlines(decoded), text::trimmingWhitespace(decoded),
             text::trimmingSpacesAndTabs(decoded) })
        fuzz::require(std::string_view(decoded).find(trimmed) != std::string_view::npos, "trimming made new text");
    // Case mapping and the case- and accent-blind search are run only to catch crashes and hangs;
    // their results are not checked.
    text::lowercased(decoded);
    text::uppercased(decoded);
    // The same split as the other fuzzers, applied to the decoded text, so both halves are valid
    // UTF-8.
    auto [haystack, needle] = fuzz::split(decoded);
    text::containsIgnoringCaseAndAccents(haystack, needle);
    return 0;
}

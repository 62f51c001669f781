// The mark scanner gives the same marks and the same text however the output
// is cut into chunks, and loses or invents no byte.
#include "FuzzSupport.h"

#include "ZephraAppKit/Terminal/ShellMarkScanner.h"

#include <variant>
#include <vector>

using namespace zephra;

namespace {

struct Scanned {
    std::string text;
    std::vector<ShellMark> marks;
    std::vector<std::size_t> markOffsets; // text length at each mark
    bool operator==(const Scanned&) const = default;
};

void collect(Scanned& into, std::vector<ShellMarkScanner::Piece> pieces)
{
    for (auto& piece : pieces) {
        if (auto* bytes = std::get_if<std::string>(&piece.value)) {
            fuzz::require(!bytes->empty(), "an empty bytes piece");
            into.text += *bytes;
        } else {
            into.markOffsets.push_back(into.text.size());
            into.marks.push_back(std::get<ShellMark>(piece.value));
        }
    }
}

Scanned scanInChunks(std::string_view input, const std::vector<std::size_t>& cuts, const std::optional<std::string>& nonce,
    std::string& pending)
{
    ShellMarkScanner scanner(nonce);
    Scanned result;
    std::size_t start = 0;
    for (std::size_t cut : cuts) {
        collect(result, scanner.scan(input.substr(start, cut - start)));
        fuzz::require(scanner.pending().size() <= ShellMarkScanner::maxPending, "too much held back");
        start = cut;
    }
    collect(result, scanner.scan(input.substr(start)));
    pending = scanner.pending();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Past the hold-back limit a sequence is released as text at a point that
    // depends on the chunks: only shorter inputs must agree.
    if (size < 2 || size - 2 > ShellMarkScanner::maxPending)
        return 0;
    // The first byte picks the nonce, the second how the rest is cut.
    std::optional<std::string> nonce;
    if (data[0] & 1)
        nonce = "0123456789abcdef";
    std::uint8_t seed = data[1];
    std::string_view input = fuzz::bytes(data + 2, size - 2);

    std::string wholePending;
    Scanned whole = scanInChunks(input, {}, nonce, wholePending);
    std::vector<std::size_t> cuts;
    std::size_t step = 1 + seed % 17;
    for (std::size_t at = step; at < input.size(); at += step + (at * seed) % 5)
        cuts.push_back(at);
    std::string cutPending;
    Scanned cut = scanInChunks(input, cuts, nonce, cutPending);
    fuzz::require(whole == cut, "cutting the output changed its marks or text");
    fuzz::require(wholePending == cutPending, "cutting the output changed what is held back");

    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < input.size(); ++at)
        everyByte.push_back(at);
    std::string bytePending;
    fuzz::require(scanInChunks(input, everyByte, nonce, bytePending) == whole, "byte by byte differs");

    // Without marks nothing is lost: the text and the held-back tail are the input.
    if (whole.marks.empty())
        fuzz::require(whole.text + wholePending == input, "bytes were lost or invented");
    return 0;
}

// A Messages API event-stream body decoded as it arrives: however the body is
// cut into pieces, the byte decoder must give what cutting lines and feeding
// each "data:" payload to an assembler gives, failures included.
#include "FuzzSupport.h"

#include "Peers/AnthropicBodyReference.h"

#include <vector>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses where the body is cut.
    unsigned seed = data[0];
    std::string_view body = fuzz::bytes(data + 1, size - 1);
    auto pieces = fuzz::pieces(body, seed, 97);
    testing::DecodedBody expected = testing::decodeLineByLine(body);
    fuzz::require(testing::decodeInPieces({ body }) == expected, "the whole body decodes differently");
    fuzz::require(testing::decodeInPieces(pieces) == expected, "the decoded events depend on how the body was cut");
    fuzz::require(testing::decodeInPieces(pieces, true) == expected, "the HTTP client's check of the body changes the events");
    return 0;
}

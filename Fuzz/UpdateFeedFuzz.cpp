// The update feed on any bytes: reading never throws, and a release it
// accepts always names an https archive with a host, a length within the
// limit and a whole Ed25519 signature; version order is a strict order.
#include "FuzzSupport.h"

#include "ZephraAppKit/App/UpdateFeed.h"
#include "ZephraModelKit/Support/Ed25519.h"

#include <string>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [json, tail] = fuzz::split(fuzz::bytes(data, size));
    if (auto release = UpdateFeed::parse(json)) {
        if (release->archive.scheme() != "https" || !release->archive.host() || release->archive.host()->empty())
            fuzz::fail("an accepted archive is not an https address with a host");
        if (release->length == 0 || release->length > UpdateFeed::maxArchiveBytes)
            fuzz::fail("an accepted length is out of range");
        if (release->signature.size() != Ed25519::signatureSize)
            fuzz::fail("an accepted signature is not 64 bytes");
        if (UpdateFeed::isNewer(release->version, release->version))
            fuzz::fail("a version is newer than itself");
        std::string other(tail);
        if (UpdateFeed::isNewer(release->version, other) && UpdateFeed::isNewer(other, release->version))
            fuzz::fail("two versions are each newer than the other");
    }
    return 0;
}

/*
 * Reads the update feed's JSON into an UpdateFeed and compares version texts. parse returns a
 * release only when every field is well formed: a dotted numeric version, an https archive address
 * with a host, a whole length within the limit and a signature of exactly the Ed25519 size.
 * isNewer shares the version splitter.
 */
#include "ZephraAppKit/App/UpdateFeed.h"

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Ed25519.h"

#include <charconv>
#include <vector>

namespace zephra {

namespace {

// Splits on dots into numbers of 1 to 9 digits each, nothing else allowed: "1.4.0" gives {1,4,0},
// while "1..4", "1.4.", "v1" or "1.4-beta" give none. Nine digits fit easily in 64 bits.
std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text)
{
    std::vector<std::uint64_t> parts;
    while (true) {
        std::size_t end = text.find('.');
        std::string_view piece = text.substr(0, end);
        std::uint64_t value = 0;
        auto [last, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || piece.size() > 9 || error != std::errc() || last != piece.data() + piece.size())
            return std::nullopt;
        parts.push_back(value);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return parts;
}

} // namespace

// The shorter list is padded with zeros, so "1.4" equals "1.4.0" and is not newer; "1.10.2" gives
// {1,10,2} and beats "1.9", which gives {1,9,0}.
bool UpdateFeed::isNewer(std::string_view candidate, std::string_view current)
{
    auto offered = versionParts(candidate);
    auto running = versionParts(current);
    if (!offered || !running)
        return false;
    std::size_t count = std::max(offered->size(), running->size());
    offered->resize(count, 0);
    running->resize(count, 0);
    return *offered > *running;
}

std::optional<UpdateFeed> UpdateFeed::parse(std::string_view json)
{
    if (json.size() > maxFeedBytes)
        return std::nullopt;
    JSONValue root;
    try {
        root = JSONValue::parse(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto version = root["version"] ? root["version"]->stringValue() : std::nullopt;
    auto address = root["url"] ? root["url"]->stringValue() : std::nullopt;
    auto length = root["length"] ? root["length"]->doubleValue() : std::nullopt;
    auto signature = root["signature"] ? root["signature"]->stringValue() : std::nullopt;
    if (!version || !versionParts(*version) || !address || !length || !signature)
        return std::nullopt;
    auto archive = URL::parse(*address);
    if (!archive || archive->scheme() != "https" || !archive->host() || archive->host()->empty())
        return std::nullopt;
    // The length is a JSON number. It must be whole and within 1 to maxArchiveBytes, so 0 and 12.5
    // both fail; the round trip through uint64 catches fractions.
    if (*length < 1 || *length > static_cast<double>(maxArchiveBytes) || *length != static_cast<double>(static_cast<std::uint64_t>(*length)))
        return std::nullopt;
    auto rawSignature = base64::decode(*signature);
    if (!rawSignature || rawSignature->size() != Ed25519::signatureSize)
        return std::nullopt;
    return UpdateFeed { *version, *archive, static_cast<std::uint64_t>(*length), *rawSignature };
}

} // namespace zephra

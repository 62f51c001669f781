// The canonical reader: every successful read consumed exactly what the
// writer would have written for the value read, and every failed read left
// the position where it was.
#include "FuzzSupport.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/SyncCryptoError.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::bytes(data, size);
    if (input.empty())
        return 0;
    // The first byte picks the reads; the rest is read.
    const unsigned char plan = static_cast<unsigned char>(input[0]);
    const std::string_view body = input.substr(1);
    CanonicalReader reader(body);
    for (int step = 0; step < 64 && !reader.atEnd(); ++step) {
        const std::size_t before = reader.offset();
        const int kind = (plan >> ((step % 4) * 2)) & 3;
        try {
            Canonical written;
            switch (kind) {
            case 0:
                written.append(reader.string(64));
                break;
            case 1:
                written.appendU32(reader.uint32());
                break;
            case 2:
                written.appendU64(reader.uint64());
                break;
            default:
                written.append(reader.bytes(static_cast<std::int64_t>(reader.uint32())));
                break;
            }
            if (kind != 3)
                fuzz::require(body.substr(before, reader.offset() - before) == written.data(), "a read does not match its encoding");
        } catch (const SyncCryptoError& error) {
            fuzz::require(error.kind() == SyncCryptoError::Kind::malformed, "a reader error that is not malformed");
            if (kind != 3)
                fuzz::require(reader.offset() == before, "a failed read moved the position");
            break;
        }
    }
    return 0;
}

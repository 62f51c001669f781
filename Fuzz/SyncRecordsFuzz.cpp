// The records a phone sends and a desktop reads (commands, session events,
// session metas): whatever decodes encodes again to text that decodes to the
// same record (dates aside, whose last bit may move between epochs), and
// nothing but JSONError comes out of a bad one.
#include "FuzzSupport.h"

#include "ZephraSync/SyncCommand.h"
#include "ZephraSync/SyncEventPayload.h"
#include "ZephraSync/SyncJSON.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <cstdlib>

using namespace zephra;

namespace {

bool same(const SyncEventPayload& a, const SyncEventPayload& b) { return a == b; }
bool same(const SyncCommand& a, const SyncCommand& b)
{
    return a.counter == b.counter && a.action == b.action && a.queuedAt.has_value() == b.queuedAt.has_value();
}
bool same(SyncSessionMeta a, const SyncSessionMeta& b)
{
    a.updatedAt = b.updatedAt;
    return a == b;
}

template<typename Record>
void roundTrip(std::string_view input)
{
    std::optional<Record> record;
    try {
        record = SyncJSON::decode<Record>(input);
    } catch (const JSONError&) {
        return;
    }
    const std::string encoded = SyncJSON::encode(record->json());
    if (!same(SyncJSON::decode<Record>(encoded), *record))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::bytes(data, size);
    roundTrip<SyncCommand>(input);
    roundTrip<SyncEventPayload>(input);
    roundTrip<SyncSessionMeta>(input);
    return 0;
}

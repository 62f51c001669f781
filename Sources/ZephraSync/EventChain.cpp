/*
 * Folds one sealed record into the chain: the new head is SHA-256 over the tag, the old head, seq
 * and the record's own SHA-256.
 */
#include "ZephraSync/EventChain.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/SyncCrypto.h"

namespace zephra {

void EventChain::append(std::uint64_t seq, std::string_view sealed)
{
    Canonical link;
    link.append("zrs-chain/v1").append(head).appendU64(seq).append(synccrypto::sha256(sealed));
    head = synccrypto::sha256(link.data());
    lastSeq = seq;
}

} // namespace zephra

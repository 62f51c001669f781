/*
 * Checks each command's age and per-sender counter, and keeps the highest accepted counter of each
 * sender in `last`. It also writes that map to a tagged canonical form and reads it back. `accept`
 * raises a sender's mark, so any later counter at or below the mark is refused as a replay.
 */
#include "ZephraSync/CommandOrder.h"

#include "ZephraSync/Canonical.h"
#include "ZephraSync/CanonicalReader.h"
#include "ZephraSync/SyncCryptoError.h"

namespace zephra {

CommandOrder::Verdict CommandOrder::accept(const std::string& sender, std::uint64_t counter, Date madeAt, Date now)
{
    const double age = now.secondsSince(madeAt);
    // With maxAge 600 and maxSkew 60, an age of 700 s is too old, and a madeAt 90 s ahead of now
    // (age −90) is also refused.
    if (age > maxAge || age < -maxSkew)
        return Verdict::tooOld;
    auto found = last.find(sender);
    // An unseen sender counts as 0, so counter 0 is always replayed and a first accepted counter
    // is at least 1.
    const std::uint64_t previous = found == last.end() ? 0 : found->second;
    if (counter <= previous)
        return Verdict::replayed;
    // This is reached only after both checks, so a refused command never moves the mark.
    last[sender] = counter;
    return Verdict::accepted;
}

std::string CommandOrder::storedForm() const
{
    Canonical buffer;
    // The tag, then the entry count. Map order sorts the senders, so equal maps give identical
    // bytes.
    buffer.append("zrs-cmd-order/v1").appendU32(static_cast<std::uint32_t>(last.size()));
    for (const auto& [sender, counter] : last)
        buffer.append(sender).appendU64(counter);
    return buffer.take();
}

CommandOrder CommandOrder::fromStoredForm(std::string_view stored)
{
    try {
        CanonicalReader reader(stored);
        if (reader.string(32) != "zrs-cmd-order/v1")
            throw SyncCryptoError::malformed("command order");
        const std::uint32_t count = reader.uint32();
        CommandOrder order;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string sender = reader.string(1024);
            const std::uint64_t counter = reader.uint64();
            // A sender listed twice in the stored form is rejected rather than overwritten.
            if (!order.last.emplace(std::move(sender), counter).second)
                throw SyncCryptoError::malformed("command order");
        }
        if (!reader.atEnd())
            throw SyncCryptoError::malformed("command order");
        return order;
    } catch (const SyncCryptoError&) {
        // Any reader failure, whatever its detail, is re-thrown as the single malformed("command
        // order") error.
        throw SyncCryptoError::malformed("command order");
    }
}

} // namespace zephra

#pragma once

#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/Support/UUID.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zephra {

// What a gateway provider and its copies have learnt about history the service
// will not verify: assistant messages before `cutoff` count as unverifiable,
// and requests in `transcribed` were already resent with the whole history
// folded. Shared by reference; every access holds the lock briefly.
class HistoryTrust {
public:
    static constexpr std::size_t maxTranscribed = 32;

    void markTranscribed(const UUID& id);
    bool isTranscribed(const UUID& id) const;
    std::int64_t cutoff() const;
    void setCutoff(std::int64_t value);

private:
    mutable std::mutex m_lock;
    std::int64_t m_cutoff = 0;
    std::deque<UUID> m_transcribed; // oldest first
};

// The folding rule and transcript text of history the service cannot verify.
// Pure functions.
namespace GatewayHistory {

inline constexpr std::size_t toolInputLimit = 1000;
inline constexpr std::size_t toolResultLimit = 4000;

// Folds everything up to the newest assistant message that is unsigned or
// lies before `untrustedBefore` into one user message holding a transcript.
std::vector<Message> prepare(const std::vector<Message>& messages, std::int64_t untrustedBefore);
std::string transcript(const std::vector<Message>& messages);
// Compact JSON with sorted keys; "{}" when the value cannot be written.
std::string json(const JSONValue& value);

} // namespace GatewayHistory

} // namespace zephra

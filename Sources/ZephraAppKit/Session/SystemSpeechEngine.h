#pragma once

#include "ZephraAppKit/Session/SpeechEngine.h"

#include <stdexcept>

namespace zephra {

// The system's speech recogniser. No recogniser for Brazilian Portuguese
// exists on this platform, so access is always `unavailable` and a start
// fails with `SpeechError::unavailable`; a recogniser plugs in behind
// `SpeechEngine`.
class SystemSpeechEngine final : public SpeechEngine {
public:
    // what() is the user-facing description.
    class SpeechError : public std::runtime_error {
    public:
        enum class Kind { unavailable, noMicrophone };
        explicit SpeechError(Kind kind);
        Kind kind() const { return m_kind; }
        bool operator==(const SpeechError& other) const { return m_kind == other.m_kind; }

    private:
        Kind m_kind;
    };

    SpeechAccess authorize(std::stop_token token) override;
    std::unique_ptr<SpeechSession> start(const std::string& locale, PartialHandler onPartial,
        EndHandler onEnded) override;
};

} // namespace zephra

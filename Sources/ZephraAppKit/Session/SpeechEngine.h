#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace zephra {

// The outcome of asking for microphone and speech-recognition access.
enum class SpeechAccess { granted, denied, unavailable };

// A running recognition: `stop` ends listening; the engine may still report
// the end afterwards. Safe to call more than once and from any thread.
class SpeechSession {
public:
    virtual ~SpeechSession() = default;
    virtual void stop() = 0;
};

// A speech recogniser with audio capture.
class SpeechEngine {
public:
    // The whole transcription so far, each time it changes.
    using PartialHandler = std::function<void(std::string)>;
    // Once, at the end: none for success, else the error's description.
    using EndHandler = std::function<void(std::optional<std::string>)>;

    virtual ~SpeechEngine() = default;
    // Asks for access; may wait for the user. Runs off the GUI thread; a
    // stopped token may end the wait early with any answer.
    virtual SpeechAccess authorize(std::stop_token token) = 0;
    // Starts listening in the locale ("pt_BR"). Throws an exception whose
    // what() is a user-readable description. Both handlers may be called on
    // any thread.
    virtual std::unique_ptr<SpeechSession> start(const std::string& locale, PartialHandler onPartial,
        EndHandler onEnded) = 0;
};

} // namespace zephra

/*
 * Gives the system engine fixed answers: authorize always reports unavailable, and start always
 * throws SpeechError unavailable. Each error kind maps to a Portuguese message for the user.
 */
#include "ZephraAppKit/Session/SystemSpeechEngine.h"

namespace zephra {

namespace {

const char* description(SystemSpeechEngine::SpeechError::Kind kind)
{
    switch (kind) {
    case SystemSpeechEngine::SpeechError::Kind::unavailable:
        return "o reconhecimento de fala não está disponível";
    case SystemSpeechEngine::SpeechError::Kind::noMicrophone:
        return "não há microfone disponível";
    }
    // A value outside the two kinds gets an empty message.
    return "";
}

} // namespace

SystemSpeechEngine::SpeechError::SpeechError(Kind kind)
    : std::runtime_error(description(kind))
    , m_kind(kind)
{
}

SpeechAccess SystemSpeechEngine::authorize(std::stop_token) { return SpeechAccess::unavailable; }

std::unique_ptr<SpeechSession> SystemSpeechEngine::start(const std::string&, PartialHandler, EndHandler)
{
    throw SpeechError(SpeechError::Kind::unavailable);
}

} // namespace zephra

#pragma once

#include "ZephraAppKit/Background/ConversationRef.h"
#include "ZephraAppKit/Background/SessionAlert.h"

#include <array>
#include <filesystem>
#include <string>

namespace zephra {

// One row of the activity list: a code session at work, waiting, or finished and unseen.
struct ActivityEntry {
    enum class State { running, waiting, ready };
    static constexpr std::array<State, 3> allStates {State::running, State::waiting, State::ready};

    std::string id;
    std::string title;
    std::filesystem::path project;
    State state = State::running;

    bool operator==(const ActivityEntry&) const = default;
};

// "Executando", "Aguardando você", "Pronta".
const char* titleOf(ActivityEntry::State state);

// One alert of one watched conversation, for the notification service.
struct ActivityEvent {
    SessionAlert alert;
    ConversationRef conversation;
    std::string title;
    bool focused = false; // that conversation was on screen at the check

    bool operator==(const ActivityEvent&) const = default;
};

} // namespace zephra

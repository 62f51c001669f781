#pragma once

#include "ZephraSync/ChatLaneMarks.h"
#include "ZephraSync/SyncAPI.h"
#include "ZephraSync/SyncAccount.h"

#include <memory>

namespace zephra {

// The handle through which the chat store reaches the account's chat lanes.
struct ChatSync {
    std::shared_ptr<SyncAccount> account;
    std::shared_ptr<SyncAPI> api;
    std::shared_ptr<ChatLaneMarks> marks;
};

} // namespace zephra

#pragma once

#include "ZephraAppKit/App/SyncSetup.h"
#include "ZephraChat/ChatStore.h"

#include <functional>
#include <memory>
#include <string>

namespace zephra {

class HTTPClient;

// The chat store of a signed-in service account: its local folder (named
// after the user id), its turns through the service's gateway and its web
// search through the service, and its lanes through the account's sync.
namespace AccountChatStore {

// For each model and chat id: the gateway provider (kind "main", a history
// trust of its own) with 4 attempts, 1 s base delay, 30 s at most.
ChatStore::ProviderFunction providers(const ZephraAccess& access, std::shared_ptr<HTTPClient> session);

// `log` receives the local store's problems as "chat local: …" lines. Without
// a sync account the store keeps its chats here only.
std::shared_ptr<ChatStore> make(const ZephraAccess& access, const SyncSetup::AccountFiles& files,
    const SyncSetup::AccountSync& sync, const std::string& defaultModel, std::function<void(const std::string&)> log, std::shared_ptr<HTTPClient> session);

} // namespace AccountChatStore

} // namespace zephra

/*
 * Assembles a signed-in account's ChatStore and wires its model providers, web search and sync
 * lanes to one HTTP session. `make` creates the local store in the account's chat folder, and the
 * lanes only when the sync setup has both an account and an API. The provider function builds a
 * fresh retrying gateway provider for each model and chat.
 */
#include "ZephraAppKit/App/AccountChatStore.h"

#include "ZephraChat/ChatLocalStore.h"
#include "ZephraModelKit/RetryingProvider.h"
#include "ZephraModelKit/Service/GatewayHistory.h"
#include "ZephraModelKit/Service/ZephraGatewayProvider.h"
#include "ZephraModelKit/Service/ZephraSearch.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraSync/ChatLaneMarks.h"

namespace zephra::AccountChatStore {

ChatStore::ProviderFunction providers(const ZephraAccess& access, std::shared_ptr<HTTPClient> session)
{
    // The access and the session are captured by value, so the function outlives the caller's
    // copies; each call makes a new HistoryTrust, which no two providers share.
    return [access, session](const std::string& model, const std::string& chatID) -> std::shared_ptr<const ModelProvider> {
        auto gateway = std::make_shared<ZephraGatewayProvider>(access.siteURL, model, chatID, "main", std::nullopt,
            std::nullopt, std::nullopt, access.accessToken, session, std::make_shared<HistoryTrust>());
        return std::make_shared<RetryingProvider>(std::move(gateway), 4, 1.0, 30.0);
    };
}

std::shared_ptr<ChatStore> make(const ZephraAccess& access, const SyncSetup::AccountFiles& files,
    const SyncSetup::AccountSync& sync, const std::string& defaultModel, std::function<void(const std::string&)> log,
    std::shared_ptr<HTTPClient> session)
{
    // With no session given, the shared client serves the providers and the search alike.
    if (!session)
        session = HTTPClient::shared();
    std::optional<ChatSync> lanes;
    // Missing either part leaves `lanes` empty and the chats stay local.
    if (sync.account && sync.api)
        lanes = ChatSync { sync.account, sync.api, std::make_shared<FileChatLaneMarks>(files.chatMarks) };
    auto local = std::make_shared<ChatLocalStore>(files.chatFolder, [log](const std::string& problem) {
        // `log` may be empty and is checked at every report.
        if (log)
            log("chat local: " + problem);
    });
    auto search = ZephraSearch::searcher(ServiceAccess { access.siteURL, access.accessToken, session });
    return ChatStore::make(std::move(lanes), providers(access, session), std::move(search), defaultModel, std::move(local));
}

} // namespace zephra::AccountChatStore

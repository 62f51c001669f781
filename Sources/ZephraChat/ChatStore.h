#pragma once

#include "ZephraChat/ChatLocalStore.h"
#include "ZephraChat/ChatSync.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Service/ZephraSearch.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraSync/ChatLibrary.h"

#include <QObject>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class ChatConversation;

// One signed-in account's chats: the list the sidebar shows, merged from the
// local store and the synced lanes, and at most one live conversation per
// chat. Main thread only; made with `make` (conversations hold it shared).
class ChatStore final : public QObject, public std::enable_shared_from_this<ChatStore> {
    Q_OBJECT
public:
    using ProviderFunction = std::function<std::shared_ptr<const ModelProvider>(const std::string& model, const std::string& chatID)>;

    static std::shared_ptr<ChatStore> make(std::optional<ChatSync> sync, ProviderFunction provider,
        std::optional<WebSearchFunction> search, std::string defaultModel, std::shared_ptr<ChatLocalStore> local);
    ~ChatStore() override;

    const std::vector<ChatSummary>& chats() const { return m_chats; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    const std::string& defaultModel() const { return m_defaultModel; }
    void setDefaultModel(std::string model);
    const std::optional<ChatSync>& sync() const { return m_sync; }
    const std::shared_ptr<ChatLocalStore>& local() const { return m_local; }
    const ProviderFunction& provider() const { return m_provider; }
    const std::optional<WebSearchFunction>& search() const { return m_search; }
    std::function<void(const std::string&)> onLoadFailed;

    void refresh(std::function<void()> done = {});
    std::shared_ptr<ChatConversation> open(ChatSummary summary);
    std::shared_ptr<ChatConversation> newConversation();
    std::shared_ptr<ChatConversation> conversation(const std::string& id) const;
    void rename(ChatSummary summary, const std::string& title, std::function<void()> done = {});
    void fork(ChatSummary summary, std::function<void(std::shared_ptr<ChatConversation>)> done);
    // Summaries are taken by value: callers pass elements of `chats()`, which these change.
    // Deletes the chat here and in its lanes; `done` hears whether it all worked.
    void remove(ChatSummary summary, std::function<void(bool)> done = {});
    void didWrite(const ChatConversation& conversation);
    // A conversation whose only message was withdrawn before it was ever kept.
    void didWithdraw(const std::string& id);

    static std::string describe(std::exception_ptr error);
    static constexpr std::string_view noDeviceText
        = "Este computador ainda não entrou na sincronização: a conversa foi apagada só aqui.";

signals:
    void chatsChanged();
    void errorMessageChanged();
    void defaultModelChanged();

private:
    ChatStore(std::optional<ChatSync> sync, ProviderFunction provider, std::optional<WebSearchFunction> search,
        std::string defaultModel, std::shared_ptr<ChatLocalStore> local);
    struct Listed;

    void setChats(std::vector<ChatSummary> chats);
    void setErrorMessage(std::optional<std::string> message);
    std::shared_ptr<ChatConversation> track(std::shared_ptr<ChatConversation> conversation);
    std::vector<ChatSummary> merged(const std::vector<ChatSummary>& synced, const std::map<std::string, Date>& written);
    void pushPending(std::function<void()> done);
    std::optional<std::string> deviceID() const;

    std::vector<ChatSummary> m_chats;
    std::optional<std::string> m_errorMessage;
    std::string m_defaultModel;
    const std::optional<ChatSync> m_sync;
    const std::shared_ptr<ChatLocalStore> m_local;
    const ProviderFunction m_provider;
    const std::optional<WebSearchFunction> m_search;
    std::map<std::string, std::weak_ptr<ChatConversation>> m_opened;

    TaskScope m_tasks; // last
};

} // namespace zephra

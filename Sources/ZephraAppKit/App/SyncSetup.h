#pragma once

#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraModelKit/Service/ZephraModelList.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class ChatStore;
class SyncAPI;
class SyncAccount;

// Sync, chat and studio for the account signed in now: built once per
// account (user id and site), taken down when nobody is signed in. A
// repeated set-up for the same account builds nothing and only waits for the
// load in progress. What is built comes from `Parts`, each of which may be
// absent while its subsystem is missing; the set-up then leaves that slot
// empty. GUI thread.
class SyncSetup : public QObject {

public:
    using Done = std::function<void()>;

    // Two owners are the same account when both fields are equal.
    struct Owner {
        std::string accountID;
        std::string site;
        bool operator==(const Owner&) const = default;
    };

    // Everything stored per account is named after its user id, so the data
    // of two accounts never mixes.
    struct AccountFiles {
        std::filesystem::path syncCursors; // "sync-cursors-<id>.json"
        std::filesystem::path chatMarks; // "chat-marks-<id>.json"
        std::filesystem::path chatFolder; // "chats-<id>"
        std::string vaultAccount; // "sync-<id>", the keychain account of the sync keys
        static AccountFiles of(const std::filesystem::path& support, const std::string& userID);
        bool operator==(const AccountFiles&) const = default;
    };

    // The account's sync identity and service client: the sync controller
    // and chat's lanes share them. Empty while sync is not set up.
    struct AccountSync {
        std::shared_ptr<SyncAccount> account;
        std::shared_ptr<SyncAPI> api;
    };

    struct Parts {
        // Builds the account's sync client, vault and cursor store,
        // configures the sync controller with them, and hands the account
        // and client on to chat.
        std::function<AccountSync(const Owner&, const ZephraAccess&, const AccountFiles&)> configureSync;
        // Configures the sync controller with no account (sync unavailable).
        std::function<void()> signOutSync;
        // Loads the sync state; calls its argument on the GUI thread when
        // done. The returned function cancels the load.
        std::function<std::function<void()>(Done loaded)> loadSync;
        // The account's chat store (its lanes through the account's sync,
        // lane marks, search, provider factory and local store), given the
        // default model of new chats.
        std::function<std::shared_ptr<ChatStore>(const Owner&, const ZephraAccess&, const AccountFiles&,
            const AccountSync&, const std::string& defaultModel)>
            makeChatStore;
        std::function<void(std::shared_ptr<ChatStore>)> setChatStore;
        // The studio holder: whose store it holds now, make one for an
        // owner, drop store and owner.
        std::function<std::optional<Owner>()> studioOwner;
        std::function<void(const Owner&, const ZephraAccess&)> makeStudio;
        std::function<void()> dropStudio;
    };

    SyncSetup(std::filesystem::path support, Parts parts, QObject* parent = nullptr);
    ~SyncSetup() override;

    // The model for new chats: the stored "chatModel", else the list's
    // default, else its first model, else empty.
    static std::string defaultChatModel(const std::optional<std::string>& stored, const std::optional<ZephraModelList>& models);

    // `done` runs once the account's sync load has ended (or been replaced),
    // at once when signed out.
    void configure(const std::optional<std::string>& userID, const std::optional<ZephraAccess>& access,
        const std::optional<ZephraModelList>& models, const std::optional<std::string>& storedChatModel, Done done = {});

    const std::optional<Owner>& owner() const { return m_owner; }
    bool loading() const { return m_cancelLoad != nullptr; }

private:
    void signedOut();
    void endLoad();

    std::filesystem::path m_support;
    Parts m_parts;
    std::optional<Owner> m_owner;
    std::function<void()> m_cancelLoad;
    std::vector<Done> m_waiting;
    std::uint64_t m_generation = 0;
};

} // namespace zephra

/*
 * Builds and tears down per-account sync, chat store and studio through the injected `Parts`,
 * keyed by an `Owner` of user id and site. `configure` rebuilds only when the owner changes, then
 * starts the sync load and queues `done` callbacks until it ends. `endLoad` is the single place
 * that cancels the load and releases the waiters. A generation counter makes callbacks from
 * replaced loads do nothing.
 */
#include "ZephraAppKit/App/SyncSetup.h"

#include <utility>

namespace zephra {

SyncSetup::AccountFiles SyncSetup::AccountFiles::of(const std::filesystem::path& support, const std::string& userID)
{
    // For user "u1" this gives "sync-cursors-u1.json", "chat-marks-u1.json", the folder "chats-u1"
    // and the vault account "sync-u1".
    return { support / ("sync-cursors-" + userID + ".json"), support / ("chat-marks-" + userID + ".json"),
        support / ("chats-" + userID), "sync-" + userID };
}

SyncSetup::SyncSetup(std::filesystem::path support, Parts parts, QObject* parent)
    : QObject(parent)
    , m_support(std::move(support))
    , m_parts(std::move(parts))
{
}

SyncSetup::~SyncSetup()
{
    // Only cancels: waiters still queued are not run on destruction.
    if (m_cancelLoad)
        m_cancelLoad();
}

std::string SyncSetup::defaultChatModel(const std::optional<std::string>& stored, const std::optional<ZephraModelList>& models)
{
    if (stored)
        return *stored;
    if (!models)
        return {};
    if (models->defaultID)
        return *models->defaultID;
    if (!models->models.empty())
        return models->models.front().id;
    return {};
}

void SyncSetup::configure(const std::optional<std::string>& userID, const std::optional<ZephraAccess>& access,
    const std::optional<ZephraModelList>& models, const std::optional<std::string>& storedChatModel, Done done)
{
    if (!userID || !access) {
        signedOut();
        if (done)
            done();
        return;
    }
    Owner owner { *userID, access->siteURL.text() };
    // Same account: nothing is rebuilt, and `done` either waits for the running load or runs now.
    if (m_owner == owner) {
        // Nothing is built again; the call ends with the load under way.
        if (m_cancelLoad) {
            if (done)
                m_waiting.push_back(std::move(done));
        } else if (done) {
            done();
        }
        return;
    }
    m_owner = owner;
    auto files = AccountFiles::of(m_support, *userID);
    AccountSync sync;
    if (m_parts.configureSync)
        sync = m_parts.configureSync(owner, *access, files);
    if (m_parts.setChatStore) {
        std::shared_ptr<ChatStore> store;
        if (m_parts.makeChatStore)
            store = m_parts.makeChatStore(owner, *access, files, sync, defaultChatModel(storedChatModel, models));
        m_parts.setChatStore(std::move(store));
    }
    // The studio is rebuilt only when its holder has another owner or cannot report one.
    if (m_parts.makeStudio && (!m_parts.studioOwner || m_parts.studioOwner() != owner))
        m_parts.makeStudio(owner, *access);

    // The earlier account's load is cancelled before this one starts; whoever
    // waited for it is let go.
    endLoad();
    // Queued after `endLoad`, so the previous load's release does not run the new caller's
    // callback.
    if (done)
        m_waiting.push_back(std::move(done));
    if (!m_parts.loadSync) {
        // Without a loader, the load ends at once and releases the waiter just queued.
        endLoad();
        return;
    }
    auto generation = ++m_generation;
    QPointer<SyncSetup> self(this);
    auto cancel = m_parts.loadSync([self, generation] {
        // A callback from a replaced or cancelled load finds a newer generation and does nothing.
        if (self && self->m_generation == generation) {
            self->m_cancelLoad = nullptr;
            self->endLoad();
        }
    });
    // A load that ended at once has already let its waiters go.
    if (m_generation == generation)
        m_cancelLoad = cancel ? std::move(cancel) : [] {};
}

void SyncSetup::signedOut()
{
    m_owner.reset();
    endLoad();
    if (m_parts.signOutSync)
        m_parts.signOutSync();
    if (m_parts.setChatStore)
        m_parts.setChatStore(nullptr);
    if (m_parts.dropStudio)
        m_parts.dropStudio();
}

void SyncSetup::endLoad()
{
    // Bumping first invalidates the callback of the load being cancelled.
    ++m_generation;
    if (auto cancel = std::exchange(m_cancelLoad, nullptr))
        cancel();
    for (auto& waiter : std::exchange(m_waiting, {}))
        waiter();
}

} // namespace zephra

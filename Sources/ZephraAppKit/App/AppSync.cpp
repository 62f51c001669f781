/*
 * Connects the app model and a sync controller for phone sync. installParts fills the set-up's
 * callbacks: sign-out reconfigures the controller with no account and an in-memory cursor store,
 * configure builds a SyncAccount over the API and a keychain vault and hands it to the controller
 * with a file cursor store, and load waits once for the controller's loaded signal. The other
 * functions shape recent folders and the model list for the phone, open a folder for its
 * new-session request, and attach a mirrored session. The controller and app model are held
 * through QPointer, so the callbacks check they still exist.
 */
#include "ZephraAppKit/App/AppSync.h"

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraAppKit/Sync/FileSyncCursorStore.h"
#include "ZephraAppKit/Sync/MirroredViewModel.h"
#include "ZephraAppKit/Sync/SyncController.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraSync/HTTPSyncAPI.h"
#include "ZephraSync/SyncAccount.h"
#include "ZephraSync/SyncVault.h"

#include <QPointer>

#include <algorithm>

namespace zephra::AppSync {

namespace fs = std::filesystem;

namespace {

// Cap on offered folders: with 20 recent folders, projects returns the first 12.
constexpr std::size_t offeredProjects = 12;
// The pairing waits of the account's sync identity.
constexpr double pairingPollInterval = 1;
constexpr double pairingPollTimeout = 300;

} // namespace

std::shared_ptr<SyncAPI> syncAPI(const ZephraAccess& access, std::shared_ptr<HTTPClient> session)
{
    // A null session falls back to the shared HTTP client.
    return std::make_shared<HTTPSyncAPI>(access.siteURL, access.accessToken,
        session ? std::move(session) : HTTPClient::shared());
}

void installParts(SyncSetup::Parts& parts, SyncController* sync, MakeAPI makeAPI, std::shared_ptr<SecretStore> secrets)
{
    QPointer<SyncController> controller(sync);
    parts.signOutSync = [controller] {
        if (controller)
            controller->configure(nullptr, nullptr, std::make_shared<MemorySyncCursorStore>());
    };
    // Returning here leaves configureSync unset, but signOutSync is already installed, so signing
    // out still clears the controller.
    if (!makeAPI || !secrets)
        return;
    parts.configureSync = [controller, makeAPI = std::move(makeAPI), secrets = std::move(secrets)](
                              const SyncSetup::Owner& owner, const ZephraAccess& access,
                              const SyncSetup::AccountFiles& files) {
        auto api = makeAPI(access);
        // The desktop's role in an account is the one the wire calls "mac".
        auto account = std::make_shared<SyncAccount>(api, std::make_shared<KeychainSyncVault>(secrets, files.vaultAccount),
            owner.accountID, RosterDevice::Platform::mac, SyncAccount::preferredIdentity, pairingPollInterval,
            pairingPollTimeout);
        // If the controller is gone, the account and API are still built and returned to the
        // set-up; they are just not configured anywhere.
        if (controller)
            controller->configure(account, api, std::make_shared<FileSyncCursorStore>(files.syncCursors));
        return SyncSetup::AccountSync { std::move(account), std::move(api) };
    };
    // The returned function cancels the wait by disconnecting, so `loaded` cannot run after it;
    // without a controller `loaded` runs at once and there is nothing to cancel.
    parts.loadSync = [controller](SyncSetup::Done loaded) -> std::function<void()> {
        if (!controller) {
            loaded();
            return {};
        }
        // Shared so the slot can disconnect its own connection, which makes `loaded` run at most
        // once even if the signal fires again.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(controller.data(), &SyncController::loaded, controller.data(),
            [connection, loaded = std::move(loaded)] {
                // Qt keeps this slot alive through its own call.
                QObject::disconnect(*connection);
                loaded();
            });
        // Connecting before load() means a loaded signal emitted from within load() still reaches
        // the slot.
        controller->load();
        return [connection] { QObject::disconnect(*connection); };
    };
}

std::vector<SyncProject> projects(const std::vector<fs::path>& recent)
{
    std::vector<SyncProject> result;
    // With 5 recent folders count is 5; with 30 it is 12.
    const auto count = std::min(recent.size(), offeredProjects);
    result.reserve(count);
    for (std::size_t index = 0; index < count; ++index) {
        // The name is taken from the standardised path, so name and path match.
        auto path = ProjectPath::standardised(recent[index]);
        result.push_back({ ProjectPath::displayName(path), path });
    }
    return result;
}

std::vector<SyncModelChoice> models(const std::optional<ZephraModelList>& list)
{
    std::vector<SyncModelChoice> result;
    if (!list)
        return result;
    result.reserve(list->models.size());
    for (const auto& model : list->models)
        result.push_back({ model.id, model.label });
    return result;
}

void newSession(AppModel* model, const std::string& path, const std::string& prompt, std::function<void(bool)> done)
{
    auto finish = [done = std::move(done)](bool submitted) {
        if (done)
            done(submitted);
    };
    const fs::path folder(path);
    // Only a folder named in full: a relative one would depend on the app's
    // working folder.
    if (!model || !folder.is_absolute()) {
        finish(false);
        return;
    }
    QPointer<AppModel> weak(model);
    // Held weakly: if it goes, any session there now is a new one.
    QPointer<SessionViewModel> before(model->session());
    model->openProject(folder, [weak, before, folder, prompt, finish = std::move(finish)] {
        if (!weak) {
            finish(false);
            return;
        }
        auto* session = weak->session();
        const auto& project = weak->project();
        // If the open was declined or kept the old session, session equals `before` and nothing is
        // sent; a session for another folder is also refused.
        const bool started = session && session != before.data() && project
            && ProjectPath::standardised(*project) == ProjectPath::standardised(folder);
        // submit is only called when `started` holds, because `&&` stops at false.
        finish(started && session->submit(prompt));
    });
}

void attach(SyncController& sync, AppModel* model, SessionViewModel* session, const std::string& id,
    const fs::path& project)
{
    QPointer<AppModel> app(model);
    QPointer<SessionViewModel> watched(session);
    // Once the app model is gone the title falls back to "Conversa".
    auto title = [app, id] { return app ? app->sessionTitle(id) : std::string("Conversa"); };
    auto modelName = [watched] { return watched ? watched->modelName() : std::string(); };
    sync.attach(std::make_shared<MirroredViewModel>(session), id, std::move(title),
        ProjectPath::displayName(ProjectPath::standardised(project)), std::move(modelName));
}

} // namespace zephra::AppSync

#pragma once

#include "ZephraAppKit/App/SyncSetup.h"
#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraModelKit/Service/ZephraModelList.h"
#include "ZephraSync/SyncSessionMeta.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zephra {

class AppModel;
class HTTPClient;
class SecretStore;
class SessionViewModel;
class SyncAPI;
class SyncController;

// How the application object places phone sync: the account's sync objects
// for the set-up, what the controller offers the phone, the phone's
// new-session request, and the sessions it mirrors. GUI thread.
namespace AppSync {

using MakeAPI = std::function<std::shared_ptr<SyncAPI>(const ZephraAccess&)>;

// The sync service client on the account's site with its token provider.
std::shared_ptr<SyncAPI> syncAPI(const ZephraAccess& access, std::shared_ptr<HTTPClient> session);

// Fills the set-up's sync parts for `sync` (held weakly). A signed-in account
// gets a sync identity whose keys live in `secrets` under the account's
// vault name, and a cursor file of its own; signing out leaves the
// controller without an account. Without `makeAPI` or `secrets` sync never
// has an account.
void installParts(SyncSetup::Parts& parts, SyncController* sync, MakeAPI makeAPI, std::shared_ptr<SecretStore> secrets);

// The projects the phone may start a session in: the first 12 recent
// folders, each named by its last path component.
std::vector<SyncProject> projects(const std::vector<std::filesystem::path>& recent);
// The models the phone may pick: the account's list in order; none without one.
std::vector<SyncModelChoice> models(const std::optional<ZephraModelList>& list);

// The phone's request for a new session in `path` with `prompt`. The folder
// is opened as any other open would (the interrupt confirmation, the trust
// question), and the prompt goes only to a session that this open started
// for that folder; otherwise it is dropped. `done` hears whether it was sent.
void newSession(AppModel* model, const std::string& path, const std::string& prompt,
    std::function<void(bool submitted)> done = {});

// Mirrors a started session to the phone, its title read from the app model
// (held weakly) and its model name from the session (held weakly).
void attach(SyncController& sync, AppModel* model, SessionViewModel* session, const std::string& id,
    const std::filesystem::path& project);

} // namespace AppSync

} // namespace zephra

#pragma once

#include "../Terminal/TerminalTestSupport.h"
#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraAppKit/App/AppModel.h"
#include "ZephraAppKit/App/TrustedFolders.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zephra::testing {

// Runs an operation of the model that takes a `done` callback and turns the
// event loop until it has called it.
template<typename Operation>
bool complete(Operation operation)
{
    auto finished = std::make_shared<bool>(false);
    operation([finished] { *finished = true; });
    return waitUntil([finished] { return *finished; }, std::chrono::seconds(120));
}

// Folders of one test: a home (the engine's data lives in its ".zephra"), the
// support folder and its scratch workspace, and a preferences file.
struct AppModelFolders {
    ScratchFolder scratch;
    std::filesystem::path home = scratch / "home";
    std::filesystem::path support = scratch / "support";
    std::filesystem::path workspace = support / "Workspace";
    std::filesystem::path preferencesFile = support / "preferences.json";
    std::shared_ptr<PreferencesStore> defaults;
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();

    AppModelFolders()
    {
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(support);
        defaults = PreferencesStore::file(preferencesFile);
    }

    std::filesystem::path folder(const std::string& name) const
    {
        auto path = scratch / name;
        std::filesystem::create_directories(path);
        return path;
    }

    AppModel::Dependencies dependencies(std::shared_ptr<SessionHostFactory> factory = {}) const
    {
        AppModel::Dependencies result;
        result.settings = std::make_shared<ProviderSettingsStore>(defaults, secrets);
        result.trust = std::make_shared<TrustedFolders>(defaults);
        result.factory = std::move(factory);
        result.defaults = defaults;
        result.scratchDirectory = workspace;
        result.catalog = std::make_shared<StoreSessionCatalog>(home / ".zephra" / "projects");
        result.zephraAccess = [] { return std::optional<ZephraAccess>(); };
        result.requiresAccount = false;
        result.home = home;
        result.support = support;
        result.shell = "/bin/bash";
        return result;
    }
};

} // namespace zephra::testing

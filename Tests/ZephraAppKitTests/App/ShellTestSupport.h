#pragma once

#include "AppModelTestSupport.h"

#include "Peers/AnthropicStandIn.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

namespace zephra::testing {

// The real app model over the real engine (the Anthropic stand-in as its
// provider; no turn reaches it), with a trusted project folder that `open`
// opens in a session.
struct OpenProjectFixture : AppModelFolders {
    StandInServer server;
    ScopedVariable homeVariable { "HOME", home.string() };
    std::filesystem::path project = folder("project");
    std::unique_ptr<AppModel> model;

    // `requiresAccount`: without a signed-in account a start asks for setup.
    explicit OpenProjectFixture(bool requiresAccount = false)
    {
        CodeEngineHostFactory::Environment environment;
        environment.home = home;
        environment.credentialStore = [] { return std::make_shared<InMemorySecretStore>(); };
        ProviderSettingsStore(defaults, secrets).save({ CLIProvider::anthropic, "claude-sonnet-4-5", server.baseURL() });
        secrets->write("test-key", "api-key.anthropic");
        TrustedFolders(defaults).trust(project);
        auto made = dependencies(std::make_shared<CodeEngineHostFactory>(environment));
        made.requiresAccount = requiresAccount;
        model = std::make_unique<AppModel>(std::move(made));
    }

    bool open() { return complete([&](auto done) { model->openProject(project, done); }); }

    // A stored conversation of the project, written by the engine's store.
    std::string storedSession(const std::string& text)
    {
        SessionStore store(home / ".zephra" / "projects", project);
        auto id = store.create();
        store.append({ Message::user(text) }, id);
        return id;
    }
};

} // namespace zephra::testing

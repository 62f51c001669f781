// The composer's picker content: the provider's entries as rows, the
// signed-in account's service list, and a choice that reaches the session's
// next request to the real engine and the Anthropic stand-in.
#include "AccountTestSupport.h"

#include "../App/AppModelTestSupport.h"

#include "../Session/ViewModelTestSupport.h"
#include "Peers/AnthropicStandIn.h"
#include "Peers/StandInServer.h"
#include "ZephraAppKit/Account/AccountViewModel.h"
#include "ZephraAppKit/Account/ModelPickerFeed.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionHost.h"
#include "ZephraAppKit/Session/SessionHostFactory.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::waitUntil;

// Keeps only rows whose kind is "entry". With featuredOnly it keeps just the entries whose section
// is empty, which are the featured ones at the top.
std::vector<std::string> entryIDs(const QVariantList& rows, bool featuredOnly = false)
{
    std::vector<std::string> ids;
    for (const auto& value : rows) {
        auto row = value.toMap();
        if (row["kind"] != "entry" || (featuredOnly && !row["section"].toString().isEmpty()))
            continue;
        ids.push_back(row["id"].toString().toStdString());
    }
    return ids;
}

// Looks at rows of every kind and collects the ids of those marked as current.
std::vector<std::string> currentIDs(const QVariantList& rows)
{
    std::vector<std::string> ids;
    for (const auto& value : rows) {
        if (value.toMap()["isCurrent"].toBool())
            ids.push_back(value.toMap()["id"].toString().toStdString());
    }
    return ids;
}

TEST(ModelPickerFeed, TheProviderDecidesTheList)
{
    struct Case {
        const char* provider;
        std::size_t entries;
        std::vector<std::string> featured;
    };
    // The service's featured ids are the same models without the gateway's provider prefix.
    const std::vector<std::string> serviceFeatured { "claude-opus-5.5", "claude-fable-5.1", "claude-sonnet-5.5",
        "claude-haiku-5.5" };
    const Case cases[] = {
        { "openrouter", 29,
            { "anthropic/claude-opus-5.5", "anthropic/claude-fable-5.1", "anthropic/claude-sonnet-5.5",
                "anthropic/claude-haiku-5.5" } },
        { "zephra", 29, serviceFeatured }, // no list yet: the catalogue under the service's names
        { "anthropic", 0, {} },
        { "openai-compatible", 0, {} },
        { "", 0, {} },
        { "Zephra", 0, {} }, // raw texts are exact
    };
    // Only "openrouter" and "zephra" show the 29 catalogue entries; any other text, including an
    // empty one or a different case, shows none.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.provider);
        ModelPickerFeed feed;
        feed.setProviderText(test.provider);
        EXPECT_EQ(entryIDs(feed.rows()).size(), test.entries);
        EXPECT_EQ(entryIDs(feed.rows(), true), test.featured);
        EXPECT_EQ(feed.hasEntries(), test.entries > 0);
    }
}

TEST(ModelPickerFeed, TheCurrentModelIsMarkedAndLabelsTheChip)
{
    ModelPickerFeed feed;
    // Counts rowsChanged emissions, so the test can check that a repeated input emits nothing.
    QSignalSpy changes(&feed, &ModelPickerFeed::rowsChanged);
    feed.setProviderText("openrouter");
    feed.setCurrent("openai/gpt-6-sol");
    feed.setEffort("high");
    // Not among the featured: put in front of them, marked, and gone from the sections.
    EXPECT_EQ(entryIDs(feed.rows(), true).front(), "openai/gpt-6-sol");
    EXPECT_EQ(entryIDs(feed.rows(), true).size(), 5u);
    EXPECT_EQ(currentIDs(feed.rows()), std::vector<std::string> { "openai/gpt-6-sol" });
    // The chip label is the model's label followed by the effort's display text.
    EXPECT_EQ(feed.chipLabel(), "GPT-6 Sol · Alto");
    auto count = changes.count();
    feed.setEffort("high");
    EXPECT_EQ(changes.count(), count) << "an unchanged input derives nothing new";

    feed.setCurrent("anthropic/claude-opus-5.5");
    // Clearing the effort leaves the bare label.
    feed.setEffort("");
    EXPECT_EQ(feed.chipLabel(), "Opus 5.5");
    // An id the catalogue does not know is shown raw, and no row is marked.
    feed.setCurrent("modelo-local");
    EXPECT_EQ(feed.chipLabel(), "modelo-local");
    EXPECT_TRUE(currentIDs(feed.rows()).empty());
    EXPECT_TRUE(feed.offers("anthropic/claude-haiku-5.5"));
    EXPECT_FALSE(feed.offers("modelo-local")) << "the current id is not an offer of its own";
}

TEST(ModelPickerFeed, AServiceListGivenAsTextOrObject)
{
    const char* body = R"({"models":[{"id":"gpt-6-sol","label":"GPT-6 Sol","provider":"openai","group":"advanced"},
        {"id":"novo-1","label":"Novo 1","provider":"novo","group":"lab","free":true}],"defaultId":"gpt-6-sol"})";
    ModelPickerFeed fromText;
    fromText.setProviderText("zephra");
    // The service list can be JSON text or an already parsed map. Its rows keep the service's
    // order, and the optional fields may be left out.
    fromText.setServiceModels(QString(body));
    EXPECT_EQ(entryIDs(fromText.rows()), (std::vector<std::string> { "gpt-6-sol", "novo-1" }));

    ModelPickerFeed fromObject;
    fromObject.setProviderText("zephra");
    fromObject.setServiceModels(QVariantMap { { "models",
        QVariantList { QVariantMap { { "id", "gpt-6-sol" }, { "label", "GPT-6 Sol" }, { "provider", "openai" } } } } });
    EXPECT_EQ(entryIDs(fromObject.rows()), std::vector<std::string> { "gpt-6-sol" });
    EXPECT_FALSE(fromObject.offers("claude-opus-5.5")) << "a catalogue model the service does not list";

    // A list that does not read is no list: the catalogue again.
    fromObject.setServiceModels(QString("{\"modelos\":[]}"));
    EXPECT_EQ(entryIDs(fromObject.rows()).size(), 29u);
    // Own-key providers never read a service list.
    fromText.setProviderText("openrouter");
    // Switching to an own-key provider ignores the service list and shows gateway ids.
    EXPECT_EQ(entryIDs(fromText.rows()).front(), "anthropic/claude-opus-5.5");
}

TEST(ModelPickerFeed, TheAppModelsStoredSettingsNameTheProvider)
{
    testing::AppModelFolders folders;
    AppModel app(folders.dependencies());
    app.settingsStore()->save(ProviderSettings { CLIProvider::openRouter, "anthropic/claude-opus-5.5", std::nullopt });

    ModelPickerFeed feed;
    // The app model is passed as a QObject in a QVariant, as a view would pass it.
    feed.setAppModelValue(QVariant::fromValue(static_cast<QObject*>(&app)));
    EXPECT_EQ(feed.provider(), CLIProvider::openRouter);
    EXPECT_EQ(entryIDs(feed.rows()).size(), 29u);

    // Read again when the chip opens: the settings pane stored another provider.
    app.settingsStore()->save(ProviderSettings { CLIProvider::anthropic, "claude-opus-5.5", std::nullopt });
    // refresh reads the stored settings again; the newly stored provider lists nothing.
    feed.refresh();
    EXPECT_FALSE(feed.hasEntries());
    // A named provider wins over the stored one (pictures, tests).
    feed.setProviderText("zephra");
    EXPECT_EQ(entryIDs(feed.rows()).size(), 29u);
    // Empty text gives no entries here, where the stored provider has none to show either.
    feed.setProviderText("");
    EXPECT_FALSE(feed.hasEntries());

    // A view's plain object is no app model.
    feed.setAppModelValue(QVariantMap { { "project", "/tmp" } });
    // A map is not a QObject, so the app model is dropped and no provider is known.
    EXPECT_EQ(feed.appModelValue().value<QObject*>(), nullptr);
    EXPECT_EQ(feed.provider(), std::nullopt);
}

TEST(ModelPickerFeed, TheSignedInAccountsServiceList)
{
    auto site = testing::makeSite();
    auto http = std::make_shared<HTTPClient>();
    AccountViewModel account(PreferencesStore::inMemory(), std::make_shared<InMemorySecretStore>(), http,
        std::make_shared<SystemBrowserUserAgent>());
    auto finish = [](auto operation) {
        bool finished = false;
        operation([&finished] { finished = true; });
        return waitUntil([&] { return finished; }, std::chrono::seconds(120));
    };
    // A chip that came on screen before the sign-in: the list follows it.
    ModelPickerFeed early;
    early.setProviderText("zephra");
    // Without an account yet, nothing can load, and attaching the account afterwards does not
    // start a load either.
    early.loadModelsIfNeeded();
    early.setAccount(&account);
    EXPECT_FALSE(account.isLoadingModels());

    ASSERT_TRUE(finish([&](auto done) { account.connect(site->baseURL(), done); }));
    ASSERT_TRUE(finish([&](auto done) { account.sendCode("ana@example.com", done); }));
    ASSERT_TRUE(finish([&](auto done) { account.verify(site->lastCode(), done); }));
    ASSERT_TRUE(account.isSignedIn());
    // The account loads its own model list after signing in, and the early feed's rows follow it.
    ASSERT_TRUE(waitUntil([&] { return account.models().has_value(); }));
    EXPECT_EQ(entryIDs(early.rows()), (std::vector<std::string> { "claude-sonnet-5", "gpt-6-luna" }));
    // The feed is detached before the account goes out of scope.
    early.setAccount(nullptr);

    ModelPickerFeed feed;
    feed.setProviderText("zephra");
    feed.setAccount(&account);
    feed.setCurrent("gpt-6-luna");
    feed.loadModelsIfNeeded();
    // With the service list present, the rows are exactly the service's models, and catalogue
    // models missing from it are not offered.
    EXPECT_EQ(entryIDs(feed.rows()), (std::vector<std::string> { "claude-sonnet-5", "gpt-6-luna" }));
    EXPECT_EQ(currentIDs(feed.rows()), std::vector<std::string> { "gpt-6-luna" });
    EXPECT_FALSE(feed.offers("claude-opus-5.5"));
    EXPECT_TRUE(feed.offers("claude-sonnet-5"));

    // With the list in hand the chip asks for nothing more.
    feed.loadModelsIfNeeded();
    EXPECT_FALSE(account.isLoadingModels());
    // Still one request in total: the loads at 916 and 923 found the list already in hand.
    EXPECT_EQ(site->requests("/api/v1/agent/models").size(), 1u);

    // Own-key providers never ask the service.
    ModelPickerFeed ownKey;
    ownKey.setProviderText("openrouter");
    ownKey.setAccount(&account);
    // An own-key provider shows the catalogue and sends no request to the service.
    ownKey.loadModelsIfNeeded();
    EXPECT_EQ(entryIDs(ownKey.rows()).size(), 29u);
    EXPECT_EQ(site->requests("/api/v1/agent/models").size(), 1u);
}

namespace stand_in = testing::anthropic;

testing::ScriptedReply textReply(const std::string& text)
{
    stand_in::Reply reply;
    reply.blocks = { stand_in::Block::text({ text }) };
    return stand_in::streamed(reply);
}

TEST(ModelPickerFeed, TheChosenModelReachesTheNextTurn)
{
    testing::ScratchFolder scratch;
    testing::StandInServer server;
    std::filesystem::create_directories(scratch / "home");
    std::filesystem::create_directories(scratch / "project");
    server.enqueue(stand_in::messagesPath, textReply("Um."));
    server.enqueue(stand_in::messagesPath, textReply("Dois."));

    CodeEngineHostFactory factory(CodeEngineHostFactory::Environment {
        .home = scratch / "home",
        .session = std::make_shared<HTTPClient>(),
        .credentialStore = [] { return std::make_shared<InMemorySecretStore>(); },
        .adjust = [](EngineConfiguration& configuration) {
            configuration.sandbox = SandboxConfig { .enabled = false, .allowNetwork = true, .allowWrite = {}, .denyRead = {}, .denyWrite = {} };
            configuration.mcpInBackground = false;
        },
    });
    auto broker = ApprovalBroker::make();
    auto host = factory.start(SessionHostFactory::Request {
        .project = scratch / "project",
        .trustProject = true,
        .approvals = broker,
        .settings = ProviderSettings { CLIProvider::anthropic, "claude-sonnet-5.5", server.baseURL() },
        .apiKey = "sk-test",
    });
    auto model = std::make_unique<SessionViewModel>(host->driver(), broker, nullptr, testing::quickOptions());
    std::vector<std::string> stored;
    // Records each model id the view model reports changing to.
    model->onModelChange = [&](const std::string& id) { stored.push_back(id); };

    // The picker over the catalogue's service names, as the composer feeds it.
    ModelPickerFeed feed;
    feed.setProviderText("zephra");
    feed.setCurrent(QString::fromStdString(model->modelName()));
    // Mirrors the composer: only an id the feed offers is passed on to the session.
    auto choose = [&](const QString& id) {
        if (feed.offers(id))
            model->selectModelID(id);
    };

    auto turns = [&] {
        std::vector<std::string> models;
        // Reads the "model" field of each request sent to the messages path, in the order they
        // arrived; a missing field reads as "".
        for (const auto& request : server.requests()) {
            if (request.path == stand_in::messagesPath)
                models.push_back(request.json().find("model")->stringValue().value_or(""));
        }
        return models;
    };
    model->submit("Primeiro");
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning() && turns().size() == 1; }));

    choose("claude-secreto-9"); // never offered: never sent
    choose("claude-opus-5.5");
    // The change applies asynchronously, so the test waits before checking what was recorded.
    ASSERT_TRUE(waitUntil([&] { return model->modelName() == "claude-opus-5.5"; }));
    EXPECT_EQ(stored, std::vector<std::string> { "claude-opus-5.5" });

    model->submit("Segundo");
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning() && turns().size() == 2; }));
    // The first turn used the model from the provider settings, and the second the chosen one.
    EXPECT_EQ(turns(), (std::vector<std::string> { "claude-sonnet-5.5", "claude-opus-5.5" }));

    // The view model is released before the host shuts down, so it does not outlive the driver it
    // was built on.
    model.reset();
    host->shutdown();
}

} // namespace
} // namespace zephra

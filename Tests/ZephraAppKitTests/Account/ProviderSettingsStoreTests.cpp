/*
 * Tests ProviderSettingsStore, which keeps the provider, model and base URL as base64-encoded JSON
 * in a preferences store, and keeps API keys and the service session in a secret store. From these
 * it reports which step is still missing before use. Each test starts from fresh in-memory stores,
 * so no state carries over between tests. The cases cover defaults, decoding of stored records,
 * readiness for each provider, and trimming of keys.
 */
#include "ZephraAppKit/Account/ProviderSettingsStore.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/Support/Base64.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

class ProviderSettingsStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<PreferencesStore> defaults = PreferencesStore::inMemory();
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    ProviderSettingsStore store { defaults, secrets };
};

TEST_F(ProviderSettingsStoreTest, AFreshInstallAsksOnlyForWhatThePaneOffers)
{
    // The provider pane always stores the service provider, so the default
    // agrees with it: a model and a sign-in, never a key no field takes.
    EXPECT_EQ(store.load(), (ProviderSettings { CLIProvider::zephra, "", std::nullopt }));
    // An empty model is reported ahead of the missing sign-in; once a model is saved, sign-in is
    // what remains.
    EXPECT_EQ(store.readiness().missing, "Escolha um modelo nos Ajustes.");
    store.save({ CLIProvider::zephra, "claude-sonnet-5", std::nullopt });
    EXPECT_EQ(store.readiness().missing, "Entre na Tessaly nos Ajustes.");
}

TEST_F(ProviderSettingsStoreTest, StoredRecords)
{
    store.save({ CLIProvider::anthropic, "claude-opus-5.5", std::nullopt });
    EXPECT_EQ(store.load(), (ProviderSettings { CLIProvider::anthropic, "claude-opus-5.5", std::nullopt }));
    // The stored value is base64 of compact JSON, and the baseURL field is left out when it is
    // absent.
    auto json = base64::decode(*defaults->string(ProviderSettingsStore::key));
    EXPECT_EQ(*json, R"({"provider":"anthropic","model":"claude-opus-5.5"})");

    // A record without a model, with an unknown provider, or that is not JSON at all loads as the
    // default service settings.
    struct Case {
        const char* json;
        ProviderSettings settings;
    } cases[] = {
        { R"({"provider":"openrouter","model":"m"})", { CLIProvider::openRouter, "m", std::nullopt } },
        { R"({"provider":"openai-compatible","model":"m","baseURL":"http://x"})",
            { CLIProvider::openAICompatible, "m", "http://x" } },
        { R"({"provider":"openrouter"})", { CLIProvider::zephra, "", std::nullopt } },
        { R"({"provider":"ollama","model":"m"})", { CLIProvider::zephra, "", std::nullopt } },
        { "not json", { CLIProvider::zephra, "", std::nullopt } },
    };
    for (const auto& c : cases) {
        // Writes each record straight under the key, bypassing save, so only decoding is tested.
        defaults->set(ProviderSettingsStore::key, JSONValue(base64::encode(c.json)));
        EXPECT_EQ(store.load(), c.settings) << c.json;
    }
}

TEST_F(ProviderSettingsStoreTest, ReadinessPerProvider)
{
    // Readiness needs a key for the two hosted providers, only a non-blank base URL for the
    // OpenAI-compatible one, and a stored session rather than a key for the service, as well as a
    // non-blank model.
    struct Case {
        ProviderSettings settings;
        std::optional<std::string> key;    // stored for the chosen provider
        bool session;                      // a service session is stored
        std::optional<std::string> missing; // absent: ready
    } cases[] = {
        { { CLIProvider::anthropic, "m", {} }, std::nullopt, true, "Adicione sua chave de API da Anthropic nos Ajustes." },
        { { CLIProvider::anthropic, "m", {} }, "sk-ant", false, std::nullopt },
        { { CLIProvider::openRouter, "m", {} }, std::nullopt, true, "Adicione sua chave de API do OpenRouter nos Ajustes." },
        { { CLIProvider::openRouter, "m", {} }, "sk-or", false, std::nullopt },
        { { CLIProvider::openAICompatible, "m", "http://127.0.0.1:1" }, std::nullopt, false, std::nullopt },
        { { CLIProvider::openAICompatible, "m", " \t" }, "k", false, "Informe a URL base nos Ajustes." },
        { { CLIProvider::openAICompatible, "m", std::nullopt }, "k", false, "Informe a URL base nos Ajustes." },
        { { CLIProvider::zephra, "m", {} }, std::nullopt, true, std::nullopt },
        { { CLIProvider::zephra, "m", {} }, "k", false, "Entre na Tessaly nos Ajustes." },
        { { CLIProvider::zephra, "  \t", {} }, std::nullopt, true, "Escolha um modelo nos Ajustes." },
        { { CLIProvider::zephra, "\n", {} }, std::nullopt, true, std::nullopt },
    };
    for (const auto& c : cases) {
        // Clearing every provider's key first keeps a key from an earlier case from satisfying a
        // later one.
        for (auto provider : { CLIProvider::anthropic, CLIProvider::openRouter, CLIProvider::openAICompatible, CLIProvider::zephra })
            store.setAPIKey(std::nullopt, provider);
        store.setAPIKey(c.key, c.settings.provider);
        // The session counts as present whenever its secret exists; the content "{}" is never
        // inspected here.
        if (c.session)
            secrets->write("{}", ProviderSettingsStore::sessionAccount);
        else
            secrets->remove(ProviderSettingsStore::sessionAccount);
        store.save(c.settings);
        EXPECT_EQ(store.readiness().missing, c.missing) << toText(c.settings.provider) << " " << c.settings.model;
        EXPECT_EQ(store.hasAccountSession(), c.session);
    }
}

TEST_F(ProviderSettingsStoreTest, KeysAreTrimmedAndBlankKeysDeleted)
{
    // Spaces, tabs and the newline are trimmed, and the key is stored under the account
    // "api-key.anthropic".
    store.setAPIKey(std::string(" \tsk-1 \n"), CLIProvider::anthropic);
    EXPECT_EQ(store.apiKey(CLIProvider::anthropic), "sk-1");
    EXPECT_EQ(secrets->read("api-key.anthropic"), "sk-1");
    // A key that is blank after trimming deletes the stored key instead of saving an empty one.
    store.setAPIKey(std::string("   "), CLIProvider::anthropic);
    EXPECT_EQ(store.apiKey(CLIProvider::anthropic), std::nullopt);
    store.setAPIKey(std::nullopt, CLIProvider::openRouter); // deleting nothing is fine
    EXPECT_EQ(store.apiKey(CLIProvider::openRouter), std::nullopt);
}

} // namespace
} // namespace zephra

/*
 * Reads and writes the stored provider choice and the providers' API keys, and checks whether a
 * session can start. The choice is saved as JSON under one preferences key, Base64-encoded. load
 * reverses both steps and falls back to the service provider with no model when any step fails.
 * API keys live in the secret store. readiness combines the loaded choice with secret lookups and
 * names the first thing missing.
 */
#include "ZephraAppKit/Account/ProviderSettingsStore.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/Base64.h"
#include "ZephraModelKit/Support/Text.h"

namespace zephra {

namespace {

ProviderSettings defaultSettings()
{
    // The service provider, an empty model and no base URL, so readiness asks for a model first.
    return { CLIProvider::zephra, "", std::nullopt };
}

std::optional<ProviderSettings> decode(std::string_view json)
{
    // The whole record is rejected when provider or model is missing or not a string, when the
    // provider text is unknown, or when baseURL is neither null nor a string. A null baseURL reads
    // as absent, and a JSONError from parsing also gives nullopt.
    try {
        auto value = JSONValue::parse(json);
        auto provider = value["provider"] ? value["provider"]->stringValue() : std::nullopt;
        auto model = value["model"] ? value["model"]->stringValue() : std::nullopt;
        auto kind = provider ? cliProviderFromText(*provider) : std::nullopt;
        if (!kind || !model)
            return std::nullopt;
        std::optional<std::string> baseURL;
        if (auto member = value["baseURL"]; member && !member->isNull()) {
            baseURL = member->stringValue();
            if (!baseURL)
                return std::nullopt;
        }
        return ProviderSettings { *kind, std::move(*model), std::move(baseURL) };
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

} // namespace

ProviderSettingsStore::ProviderSettingsStore(std::shared_ptr<PreferencesStore> defaults, std::shared_ptr<SecretStore> secrets)
    : m_defaults(std::move(defaults))
    , m_secrets(std::move(secrets))
{
}

std::string ProviderSettingsStore::apiKeyAccount(CLIProvider provider)
{
    return "api-key." + std::string(toText(provider));
}

ProviderSettings ProviderSettingsStore::load() const
{
    // A missing preference, bad Base64 and an undecodable record all give the defaults rather than
    // an error.
    auto stored = m_defaults->string(key);
    auto json = stored ? base64::decode(*stored) : std::nullopt;
    auto settings = json ? decode(*json) : std::nullopt;
    return settings.value_or(defaultSettings());
}

void ProviderSettingsStore::save(const ProviderSettings& settings)
{
    JSONWriter writer;
    writer.beginObject().key("provider").string(toText(settings.provider)).key("model").string(settings.model);
    // An absent baseURL is left out rather than written as null; decode accepts either form.
    if (settings.baseURL)
        writer.key("baseURL").string(*settings.baseURL);
    writer.endObject();
    m_defaults->set(key, JSONValue(base64::encode(writer.text())));
}

std::optional<std::string> ProviderSettingsStore::apiKey(CLIProvider provider) const
{
    return m_secrets->read(apiKeyAccount(provider));
}

void ProviderSettingsStore::setAPIKey(const std::optional<std::string>& key, CLIProvider provider)
{
    const std::string typed = key.value_or("");
    // Trimming both ends means a pasted key with a trailing newline is stored without it.
    std::string_view trimmed = text::trimmingWhitespaceAndNewlines(typed);
    if (trimmed.empty())
        m_secrets->remove(apiKeyAccount(provider));
    else
        m_secrets->write(trimmed, apiKeyAccount(provider));
}

bool ProviderSettingsStore::hasAccountSession() const { return hasSecret(std::string(sessionAccount)); }

bool ProviderSettingsStore::hasSecret(const std::string& account) const
{
    // Unlike apiKey, this swallows failures: a SecretStoreError or a null store reads as no
    // secret, so readiness reports what is missing instead of throwing.
    try {
        return m_secrets && m_secrets->read(account).has_value();
    } catch (const SecretStoreError&) {
        return false;
    }
}

ProviderSettingsStore::Readiness ProviderSettingsStore::readiness() const
{
    auto settings = load();
    // Only spaces and tabs count as blank here. A blank model is reported before any provider
    // check, so the defaults first ask for a model.
    if (text::trimmingSpacesAndTabs(settings.model).empty())
        return { "Escolha um modelo nos Ajustes." };
    // Each provider gets one check: a stored key for Anthropic and OpenRouter, a non-blank base
    // URL for the OpenAI-compatible provider, and a stored session for the service.
    switch (settings.provider) {
    case CLIProvider::anthropic:
        if (!hasSecret(apiKeyAccount(settings.provider)))
            return { "Adicione sua chave de API da Anthropic nos Ajustes." };
        break;
    case CLIProvider::openRouter:
        if (!hasSecret(apiKeyAccount(settings.provider)))
            return { "Adicione sua chave de API do OpenRouter nos Ajustes." };
        break;
    case CLIProvider::openAICompatible:
        if (text::trimmingSpacesAndTabs(settings.baseURL.value_or("")).empty())
            return { "Informe a URL base nos Ajustes." };
        break;
    case CLIProvider::zephra:
        if (!hasSecret(std::string(sessionAccount)))
            return { "Entre na Tessaly nos Ajustes." };
        break;
    }
    // No message means ready.
    return {};
}

} // namespace zephra

#pragma once

#include "ZephraAppKit/Session/ProviderSettings.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

class PreferencesStore;
class SecretStore;

// The stored provider choice ("providerSettings": the record's JSON, as
// Base64 data), the providers' API keys ("api-key.<provider>") and the check
// that a session can start with them. Secret reads block (the
// Secret Service answers over D-Bus): call them off the GUI thread.
class ProviderSettingsStore {
public:
    static constexpr std::string_view key = "providerSettings";
    static constexpr std::string_view sessionAccount = "zephra-session";

    // Whether a session can start with the stored choice.
    struct Readiness {
        std::optional<std::string> missing; // the message; absent when ready
        bool isReady() const { return !missing; }
        bool operator==(const Readiness&) const = default;
    };

    ProviderSettingsStore(std::shared_ptr<PreferencesStore> defaults, std::shared_ptr<SecretStore> secrets);

    // The default settings when nothing readable is stored: the service
    // provider, no model. The provider pane always stores the service
    // provider, so a fresh install is asked for what that pane offers (a model
    // and a sign-in), never for a key no field takes.
    ProviderSettings load() const;
    void save(const ProviderSettings& settings);
    const std::shared_ptr<SecretStore>& secrets() const { return m_secrets; }
    Readiness readiness() const;

    // The stored key of a provider, as stored. Throws SecretStoreError.
    std::optional<std::string> apiKey(CLIProvider provider) const;
    // Stores the key trimmed; an absent or blank key deletes it. Throws
    // SecretStoreError.
    void setAPIKey(const std::optional<std::string>& key, CLIProvider provider);
    // Whether a signed-in service session is stored; a failed read is no.
    bool hasAccountSession() const;

    // "api-key." followed by the provider's name.
    static std::string apiKeyAccount(CLIProvider provider);

private:
    bool hasSecret(const std::string& account) const;

    std::shared_ptr<PreferencesStore> m_defaults;
    std::shared_ptr<SecretStore> m_secrets;
};

using ProviderReadiness = ProviderSettingsStore::Readiness;

} // namespace zephra

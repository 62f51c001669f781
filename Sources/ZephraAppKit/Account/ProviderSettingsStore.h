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
// Base64 data) and the secret store of its keys. Secret reads block (the
// Secret Service answers over D-Bus): call them off the GUI thread.
class ProviderSettingsStore {
public:
    static constexpr std::string_view key = "providerSettings";
    static constexpr std::string_view sessionAccount = "zephra-session";

    struct Readiness {
        std::optional<std::string> missing; // the message; absent when ready
        bool isReady() const { return !missing; }
        bool operator==(const Readiness&) const = default;
    };

    ProviderSettingsStore(std::shared_ptr<PreferencesStore> defaults, std::shared_ptr<SecretStore> secrets);

    // The default settings when nothing readable is stored: OpenRouter, no model.
    ProviderSettings load() const;
    void save(const ProviderSettings& settings);
    const std::shared_ptr<SecretStore>& secrets() const { return m_secrets; }
    Readiness readiness() const;

    // "api-key." followed by the provider's name.
    static std::string apiKeyAccount(CLIProvider provider);

private:
    bool hasSecret(const std::string& account) const;

    std::shared_ptr<PreferencesStore> m_defaults;
    std::shared_ptr<SecretStore> m_secrets;
};

} // namespace zephra

#pragma once

#include "ZephraCodeKit/Settings/SecretStore.h"

namespace zephra {

// Secrets in the desktop keyring through the Secret Service (libsecret): each
// item carries the attributes "service" and "account", so
// `secret-tool lookup service S account A` finds it, and items stored that
// way are found here. Without a Secret Service every operation fails with a
// keychain error saying so; nothing is ever kept in clear text instead.
class KeychainSecretStore final : public SecretStore {
public:
    // Talks to the Secret Service of the session bus that this process's
    // environment names.
    explicit KeychainSecretStore(std::string service);

    const std::string& service() const { return m_service; }

    // Bytes that are not UTF-8 read as absent.
    std::optional<std::string> read(std::string_view account) const override;
    void write(std::string_view secret, std::string_view account) override;
    void remove(std::string_view account) override;

private:
    std::string m_service;
};

} // namespace zephra

#include "ZephraCodeKit/Settings/SecretStore.h"

namespace zephra {

SecretStoreError::SecretStoreError(Kind kind, std::int32_t status, std::optional<std::string> text)
    : m_kind(kind)
    , m_status(status)
    , m_text(std::move(text))
{
    m_description = description();
}

SecretStoreError SecretStoreError::keychain(std::int32_t status, std::optional<std::string> message)
{
    return SecretStoreError(Kind::keychain, status, std::move(message));
}

SecretStoreError SecretStoreError::file(std::string text) { return SecretStoreError(Kind::file, 0, std::move(text)); }

std::string SecretStoreError::description() const
{
    if (m_kind == Kind::keychain && !m_text)
        return "Keychain error " + std::to_string(m_status);
    return m_text.value_or("");
}

} // namespace zephra

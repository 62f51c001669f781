#include "ZephraCodeKit/Settings/InMemorySecretStore.h"

namespace zephra {

std::optional<std::string> InMemorySecretStore::read(std::string_view account) const
{
    std::lock_guard lock(m_lock);
    auto found = m_values.find(account);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

void InMemorySecretStore::write(std::string_view secret, std::string_view account)
{
    std::lock_guard lock(m_lock);
    m_values.insert_or_assign(std::string(account), std::string(secret));
}

void InMemorySecretStore::remove(std::string_view account)
{
    std::lock_guard lock(m_lock);
    if (auto found = m_values.find(account); found != m_values.end())
        m_values.erase(found);
}

} // namespace zephra

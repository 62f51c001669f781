#pragma once

#include "ZephraCodeKit/Settings/SecretStore.h"

#include <map>
#include <mutex>

namespace zephra {

// Secrets in memory, for tests and previews. Share it through a shared_ptr so
// that every holder sees the same secrets. Never fails.
class InMemorySecretStore final : public SecretStore {
public:
    std::optional<std::string> read(std::string_view account) const override;
    void write(std::string_view secret, std::string_view account) override;
    void remove(std::string_view account) override;

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::string, std::less<>> m_values;
};

} // namespace zephra

#pragma once

#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zephra {

// The stored sessions of any project, without an engine. Calls block (worker
// threads only). Ids that are not the engine's session ids (a path, "..") are
// refused before any path is made from them.
class SessionCatalog {
public:
    virtual ~SessionCatalog() = default;
    // Never fails: an unreadable folder is an empty list.
    virtual std::vector<SessionSummary> sessions(const std::filesystem::path& project) = 0;
    virtual void rename(const std::string& id, const std::filesystem::path& project, const std::string& title) = 0;
    virtual void remove(const std::string& id, const std::filesystem::path& project) = 0;
    // The new session's id.
    virtual std::string fork(const std::string& id, const std::filesystem::path& project, const std::string& title) = 0;
};

// The catalog over the engine's session store under `root`.
class StoreSessionCatalog final : public SessionCatalog {
public:
    explicit StoreSessionCatalog(std::filesystem::path root);
    // Under the user's "~/.zephra/projects".
    static StoreSessionCatalog standard();

    const std::filesystem::path& root() const { return m_root; }
    std::vector<SessionSummary> sessions(const std::filesystem::path& project) override;
    void rename(const std::string& id, const std::filesystem::path& project, const std::string& title) override;
    void remove(const std::string& id, const std::filesystem::path& project) override;
    std::string fork(const std::string& id, const std::filesystem::path& project, const std::string& title) override;

private:
    std::filesystem::path m_root;
};

} // namespace zephra

/*
 * Each call opens a `SessionStore` for the given project under `m_root`. `checkID` runs first on
 * every call that takes an id. `sessions` turns any `std::exception` into an empty list. `fork`
 * copies a session and then renames the copy.
 */
#include "ZephraAppKit/Session/SessionCatalog.h"

#include "ZephraCodeKit/Sessions/SessionManagementError.h"

#include "ZephraAppKit/Session/SessionHostFactory.h"

#include <limits>

namespace zephra {

namespace {

// Ids reach the catalog from the sidebar and from the paired phone; only the
// engine's own ids may become a file name.
void checkID(const std::string& id)
{
    if (!SessionStore::isValidID(id))
        throw SessionManagementError(SessionManagementError::Kind::invalidID);
}

} // namespace

StoreSessionCatalog::StoreSessionCatalog(std::filesystem::path root)
    : m_root(std::move(root))
{
}

StoreSessionCatalog StoreSessionCatalog::standard()
{
    // If `userHome` finds nothing, this is the relative path ".zephra/projects".
    return StoreSessionCatalog(CodeEngineHostFactory::userHome() / ".zephra" / "projects");
}

std::vector<SessionSummary> StoreSessionCatalog::sessions(const std::filesystem::path& project)
{
    try {
        return SessionStore(m_root, project).list();
    } catch (const std::exception&) {
        // Only `std::exception` and its subclasses are absorbed; other thrown types propagate.
        return {};
    }
}

void StoreSessionCatalog::rename(const std::string& id, const std::filesystem::path& project, const std::string& title)
{
    checkID(id);
    SessionStore(m_root, project).rename(id, title);
}

void StoreSessionCatalog::remove(const std::string& id, const std::filesystem::path& project)
{
    checkID(id);
    SessionStore(m_root, project).deleteSession(id);
}

std::string StoreSessionCatalog::fork(const std::string& id, const std::filesystem::path& project,
    const std::string& title)
{
    checkID(id);
    SessionStore store(m_root, project);
    auto copy = store.fork(id, std::numeric_limits<std::size_t>::max());
    // The rename runs after the fork; if it throws, the copy already exists under its default
    // title.
    store.rename(copy, title);
    return copy;
}

} // namespace zephra

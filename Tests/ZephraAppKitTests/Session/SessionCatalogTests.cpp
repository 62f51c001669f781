// The stored sessions of any project, on real session files.
#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Session/SessionCatalog.h"
#include "ZephraCodeKit/Sessions/SessionManagementError.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(StoreSessionCatalog, ListsRenamesForksAndDeletes)
{
    testing::ScratchFolder scratch;
    StoreSessionCatalog catalog(scratch / "projects");
    auto project = scratch / "code/app";
    // A project with nothing stored lists no sessions; the catalog reads the same projects root
    // that SessionStore writes.
    EXPECT_TRUE(catalog.sessions(project).empty());

    SessionStore store(scratch / "projects", project);
    auto id = store.create();
    store.append({ Message::user("one"), Message::user("two") }, id);
    // Renaming to an empty title must not throw; its effect is not checked here.
    catalog.rename(id, project, "");
    // Forking gives a new id. Both sessions then list two messages each, and only the copy carries
    // the given title.
    auto copy = catalog.fork(id, project, "Cópia (bifurcada)");
    EXPECT_NE(copy, id);
    auto listed = catalog.sessions(project);
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& summary : listed) {
        EXPECT_EQ(summary.messageCount, 2);
        if (summary.id == copy) {
            EXPECT_EQ(summary.title, "Cópia (bifurcada)");
        }
    }
    catalog.remove(id, project);
    // Removing an id that is already gone throws.
    EXPECT_THROW(catalog.remove(id, project), std::exception);
    EXPECT_EQ(catalog.sessions(project).size(), 1u);
}

TEST(StoreSessionCatalog, RefusesIDsThatAreNotSessionIDs)
{
    testing::ScratchFolder scratch;
    StoreSessionCatalog catalog(scratch / "projects");
    auto project = scratch / "code/app";
    std::filesystem::create_directories(scratch / "outside");
    // The ids are empty, a dot, two dots, a path climbing out, one with a slash, and one with an
    // embedded NUL. Each operation must refuse them with SessionManagementError, writing nothing
    // outside and not even creating the projects folder.
    for (const std::string& id : std::vector<std::string> { "", ".", "..", "../../outside/x", "a/b", std::string("a\0b", 3) }) {
        EXPECT_THROW(catalog.rename(id, project, "t"), SessionManagementError) << id;
        EXPECT_THROW(catalog.remove(id, project), SessionManagementError) << id;
        EXPECT_THROW(catalog.fork(id, project, "t"), SessionManagementError) << id;
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "outside"));
    EXPECT_FALSE(std::filesystem::exists(scratch / "projects"));
}

} // namespace
} // namespace zephra

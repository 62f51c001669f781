#include "ZephraModelKit/Support/HomeFolder.h"

#include "Peers/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <string>

#include <pwd.h>
#include <unistd.h>

namespace zephra {
namespace {

std::string passwordDatabaseHome()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST(HomeFolder, HomeVariableWinsWhenSet)
{
    testing::ScopedEnvironmentVariable home("HOME", "/somewhere/else");
    EXPECT_EQ(currentUserHome(), std::filesystem::path("/somewhere/else"));
}

TEST(HomeFolder, EmptyOrMissingVariableFallsBackToThePasswordDatabase)
{
    for (const char* value : { "", static_cast<const char*>(nullptr) }) {
        testing::ScopedEnvironmentVariable home("HOME", value);
        EXPECT_EQ(currentUserHome(), std::filesystem::path(passwordDatabaseHome()));
    }
}

TEST(HomeFolder, OtherUsersByName)
{
    EXPECT_EQ(homeOfUser("root"), std::filesystem::path("/root"));
    EXPECT_EQ(homeOfUser("no-such-user-here"), std::nullopt);
    EXPECT_EQ(homeOfUser(""), std::nullopt);
}

} // namespace
} // namespace zephra

#include "ShellTestSupport.h"

#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

// Sets or clears XDG_RUNTIME_DIR for one test.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const char* value)
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeFolder()
    {
        if (m_old)
            ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> m_old;
};

void expectPrivate(const std::filesystem::path& folder)
{
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::getuid());
}

} // namespace

TEST(UserTemporaryFolder, IsPrivateAndPrefersTheRuntimeFolder)
{
    ScratchFolder scratch;
    std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all);
    {
        RuntimeFolder runtime(scratch.path().c_str());
        EXPECT_EQ(userTemporaryFolder(), scratch / "zephra");
        expectPrivate(scratch / "zephra");
        // Gone (a cleaner removed it): made again.
        std::filesystem::remove(scratch / "zephra");
        EXPECT_EQ(userTemporaryFolder(), scratch / "zephra");
    }
    {
        // A runtime folder others may enter is not used.
        std::filesystem::permissions(scratch.path(), std::filesystem::perms::all);
        RuntimeFolder runtime(scratch.path().c_str());
        EXPECT_EQ(userTemporaryFolder(), "/tmp/zephra-" + std::to_string(::getuid()));
    }
    RuntimeFolder none(nullptr);
    auto folder = userTemporaryFolder();
    EXPECT_EQ(folder, "/tmp/zephra-" + std::to_string(::getuid()));
    expectPrivate(folder);
    EXPECT_EQ(BackgroundJobs::defaultDirectory().parent_path(), folder);
    EXPECT_TRUE(BackgroundJobs::defaultDirectory().filename().string().starts_with("zephra-jobs-"));
}

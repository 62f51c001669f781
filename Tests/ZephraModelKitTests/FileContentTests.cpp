#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace zephra;

namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Below the working folder (the build tree), not the shared /tmp.
class FileContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::current_path() / "file-content-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    fs::path write(const std::string& name, const std::string& content)
    {
        auto path = m_folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    fs::path m_folder;
};

TEST_F(FileContentTest, ReadsUpToTheLimitAndRefusesOneByteMore)
{
    std::string content(200000, 'x'); // several blocks
    content[123456] = '\0';
    auto path = write("big", content);
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(readFile(path, content.size()), content);
    try {
        readFile(path, content.size() - 1);
        FAIL() << "read a file larger than its limit";
    } catch (const FileTooLargeError& error) {
        EXPECT_EQ(error.size(), content.size());
        EXPECT_EQ(error.limit(), content.size() - 1);
    }
    EXPECT_EQ(readFile(write("empty", ""), 0), "");
}

// Files whose size the kernel does not report (st_size 0) are bounded while
// they are read.
TEST_F(FileContentTest, BoundsFilesWithoutAKnownSize)
{
    std::string maps = readFile("/proc/self/maps");
    ASSERT_GT(maps.size(), 100u);
    EXPECT_THROW(readFile("/proc/self/maps", 100), FileTooLargeError);
}

TEST_F(FileContentTest, MissingFilesAndFailures)
{
    EXPECT_FALSE(readFileIfPresent(m_folder / "absent").has_value());
    EXPECT_FALSE(readFileIfPresent(write("plain", "x") / "below").has_value());
    EXPECT_EQ(readFileIfPresent(m_folder / "plain"), "x");
    try {
        readFile(m_folder / "absent");
        FAIL();
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("absent"), std::string::npos);
    }
    EXPECT_THROW(readFile(m_folder), std::system_error); // a folder
}

TEST_F(FileContentTest, StopsWhenCancelled)
{
    auto path = write("some", "content");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(readFile(path, noFileSizeLimit, stop.get_token()), CancellationError);
}

TEST_F(FileContentTest, ReadingAnOpenFileLeavesItsOffset)
{
    FileDescriptor fd(::open(write("f", "abcdef").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
    EXPECT_EQ(readWholeFile(fd.get()), "abcdef");
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 2);
}

TEST(FileDescriptor, ClosesExactlyOnceWhateverHappensToIt)
{
    int pipes[2];
    ASSERT_EQ(::pipe2(pipes, O_CLOEXEC), 0);
    int first = pipes[0], second = pipes[1];
    {
        FileDescriptor a(first);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a.valid());
        EXPECT_EQ(b.get(), first);
        b.reset(second);
        EXPECT_FALSE(isOpen(first));
        EXPECT_TRUE(isOpen(second));
        FileDescriptor c;
        c = std::move(b);
        EXPECT_TRUE(isOpen(second));
        EXPECT_EQ(c.close(), 0);
        EXPECT_FALSE(isOpen(second));
        EXPECT_EQ(c.close(), 0); // nothing held any more
    }
    int other[2];
    ASSERT_EQ(::pipe2(other, O_CLOEXEC), 0);
    {
        FileDescriptor kept(other[0]);
        int raw = kept.release();
        EXPECT_EQ(raw, other[0]);
    }
    EXPECT_TRUE(isOpen(other[0]));
    ::close(other[0]);
    ::close(other[1]);
}

} // namespace

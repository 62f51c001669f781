#include "ZephraModelKit/Support/FileDescriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace zephra {
namespace {

TEST(WriteAll, MoreThanAPipeHoldsArrivesWhole)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor reader(ends[0]);
    FileDescriptor writer(ends[1]);
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread drain([&] {
        char buffer[8192];
        for (ssize_t count; (count = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(count));
    });
    EXPECT_TRUE(writeAll(writer.get(), bytes));
    writer.reset();
    drain.join();
    EXPECT_EQ(received, bytes);
}

TEST(WriteAll, FailureIsReportedWithItsError)
{
    FileDescriptor readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.valid());
    EXPECT_FALSE(writeAll(readOnly.get(), "x"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(writeAll(-1, "x"));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(writeAll(-1, "")); // nothing to write is no failure
}

} // namespace
} // namespace zephra

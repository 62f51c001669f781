#include "ZephraModelKit/Support/FileDescriptor.h"

#include <unistd.h>

namespace zephra {

void FileDescriptor::reset(int fd) noexcept
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd);
    m_fd = fd;
}

int FileDescriptor::close() noexcept
{
    if (m_fd < 0)
        return 0;
    return ::close(release());
}

} // namespace zephra

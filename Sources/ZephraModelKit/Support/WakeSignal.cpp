/*
 * Wraps a non-blocking eventfd: signal adds one to its counter, making the descriptor readable,
 * and clear reads the counter back to zero. Failures of either are ignored.
 */
#include "ZephraModelKit/Support/WakeSignal.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

namespace zephra {

WakeSignal::WakeSignal()
    : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!m_fd.valid())
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void WakeSignal::signal() const noexcept
{
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_fd.get(), &one, sizeof one);
}

void WakeSignal::clear() const noexcept
{
    std::uint64_t value = 0;
    [[maybe_unused]] auto read = ::read(m_fd.get(), &value, sizeof value);
}

// m_signal is declared before m_callback, so it exists if the callback fires at once.
StopWakeSignal::StopWakeSignal(const std::stop_token& token)
    : m_callback(token, Raise { &m_signal })
{
}

} // namespace zephra

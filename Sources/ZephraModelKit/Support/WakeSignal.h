#pragma once

#include "ZephraModelKit/Support/FileDescriptor.h"

#include <stop_token>

namespace zephra {

// A counter that poll() sees as readable once signalled: wakes a waiting
// thread without polling.
class WakeSignal {
public:
    WakeSignal();
    void signal() const noexcept;
    void clear() const noexcept;
    int fd() const { return m_fd.get(); }

private:
    FileDescriptor m_fd;
};

// A wake signal raised when `token` is stopped (at once when it already is),
// so that a poll() on other descriptors also ends on cancellation.
class StopWakeSignal {
public:
    explicit StopWakeSignal(const std::stop_token& token);
    StopWakeSignal(const StopWakeSignal&) = delete;
    StopWakeSignal& operator=(const StopWakeSignal&) = delete;
    int fd() const { return m_signal.fd(); }

private:
    struct Raise {
        const WakeSignal* signal;
        void operator()() const noexcept { signal->signal(); }
    };
    WakeSignal m_signal;
    std::stop_callback<Raise> m_callback;
};

} // namespace zephra

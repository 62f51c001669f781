#pragma once

#include "ZephraModelKit/Support/FileDescriptor.h"

#include <functional>
#include <thread>

namespace zephra {

// Turns SIGINT, SIGTERM and SIGHUP into calls of `handler` on a thread of its
// own (a signal handler may do almost nothing, so it only wakes that thread).
// One at a time per process; the previous dispositions come back when it
// goes.
class InterruptWatcher {
public:
    using Handler = std::function<void(int signal)>;

    explicit InterruptWatcher(Handler handler);
    ~InterruptWatcher();
    InterruptWatcher(const InterruptWatcher&) = delete;
    InterruptWatcher& operator=(const InterruptWatcher&) = delete;

private:
    void watch(std::stop_token token);

    Handler m_handler;
    FileDescriptor m_reader;
    FileDescriptor m_writer;
    std::jthread m_thread;
};

} // namespace zephra

/*
 * Turns SIGINT, SIGTERM and SIGHUP into handler calls on a thread of its own. The signal handler
 * only writes the signal number as one byte into a non-blocking pipe, and the watcher thread polls
 * the pipe's read end and calls the handler for each nonzero byte. The destructor puts the saved
 * dispositions back and unhooks the handler from the pipe. It then wakes the thread with a zero
 * byte so the thread sees the stop request and exits.
 */
#include "zephra-code/InterruptWatcher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace zephra {

namespace {

// Read inside the signal handler, so it is a plain int and not an object; -1 means no watcher, and
// the handler then writes nothing.
volatile int signalPipe = -1;
constexpr int watchedSignals[] = { SIGINT, SIGTERM, SIGHUP };
// The dispositions in place before construction, indexed like watchedSignals, restored by the
// destructor.
struct sigaction previous[3];

extern "C" void onSignal(int signal)
{
    // write may change errno, and the interrupted code may be in the middle of checking it.
    int savedErrno = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    if (signalPipe >= 0)
        [[maybe_unused]] auto written = ::write(signalPipe, &byte, 1);
    errno = savedErrno;
}

} // namespace

InterruptWatcher::InterruptWatcher(Handler handler)
    : m_handler(std::move(handler))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    m_reader.reset(ends[0]);
    m_writer.reset(ends[1]);
    signalPipe = m_writer.get();
    for (int i = 0; i < 3; ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(watchedSignals[i], &action, &previous[i]);
    }
    m_thread = std::jthread([this](std::stop_token token) { watch(token); });
}

InterruptWatcher::~InterruptWatcher()
{
    for (int i = 0; i < 3; ++i)
        ::sigaction(watchedSignals[i], &previous[i], nullptr);
    signalPipe = -1;
    m_thread.request_stop();
    unsigned char wake = 0;
    [[maybe_unused]] auto written = ::write(m_writer.get(), &wake, 1);
    m_thread.join();
}

void InterruptWatcher::watch(std::stop_token token)
{
    while (!token.stop_requested()) {
        pollfd fd { m_reader.get(), POLLIN, 0 };
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR)
            return;
        unsigned char byte = 0;
        while (::read(m_reader.get(), &byte, 1) == 1) {
            if (token.stop_requested())
                return;
            if (byte != 0)
                m_handler(byte);
        }
    }
}

} // namespace zephra

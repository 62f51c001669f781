#pragma once

#include "ZephraCodeKit/Processes/SpawnSupport.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace zephra {

// One child program (a tab's shell) on a pseudo-terminal of its own: the
// child leads a new session whose controlling terminal is the slave side,
// inherits none of our descriptors, and is reaped through its pidfd. One
// thread per process ("zephra.pty.<pid>") reads the non-blocking master,
// writes what input could not be written at once, watches for the child's
// end and carries out the hang-up and kill of `terminate`.
class PTYProcess {
public:
    class StartFailed : public std::exception {
    public:
        const char* what() const noexcept override { return "Não deu para abrir o terminal (forkpty falhou)."; }
    };

    // Copied from the application's environment when present. After the
    // first five, what programs started from a desktop session need.
    static constexpr std::array<std::string_view, 10> baseVariables = { "HOME", "USER", "LOGNAME", "SHELL", "TMPDIR",
        "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "SSH_AUTH_SOCK" };

    struct Options {
        std::string executable; // absolute; no search of PATH
        std::vector<std::string> arguments; // the whole vector, zeroth included
        std::vector<std::string> environment; // "NAME=value", the child's whole environment
        std::filesystem::path directory;
        int columns = 120;
        int rows = 32;
        // Both run on the process's thread. `onData` gets each read's bytes,
        // in order; `onExit` the exit status, absent when a signal ended the
        // child or its status could not be collected. Output may still
        // arrive after `onExit`.
        std::function<void(std::string)> onData;
        std::function<void(std::optional<std::int32_t>)> onExit;
        // Bytes handed to `onData` that the owner has not yet reported
        // through `consumed`; past this reading pauses. 0: no limit.
        std::size_t readBudget = 0;
    };

    // Throws StartFailed; nothing is left running then.
    static std::unique_ptr<PTYProcess> start(Options options);

    // The child's environment: the base variables the application has, LANG
    // (the application's, else en_US.UTF-8 when installed, else C.UTF-8),
    // TERM, COLORTERM and TERM_PROGRAM, then `extra` over all of them;
    // sorted "NAME=value" texts. Nothing else, PATH included, is passed on.
    static std::vector<std::string> allowedEnvironment(const ProcessEnvironment& from, const ProcessEnvironment& extra);

    // Ends the child at once when `terminate` has not run, and waits for the
    // process's thread.
    ~PTYProcess();
    PTYProcess(const PTYProcess&) = delete;
    PTYProcess& operator=(const PTYProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // Never blocks: what the terminal cannot take now is queued and written
    // by the process's thread as the master becomes writable, in order.
    // Nothing happens once the child has exited or the master is closed.
    void write(std::string_view bytes);
    void resize(int columns, int rows);
    // The owner has dealt with this many bytes of `onData`.
    void consumed(std::size_t bytes);

    // Hangs up and terminates the child's group and the terminal's foreground group, kills
    // them after `grace` if the child has not ended, stops reading and
    // closes the master. Returns at once; `done` runs on the process's
    // thread when all that is finished (at once on the caller's thread when
    // it already is).
    void terminate(std::chrono::milliseconds grace, std::function<void()> done = {});

    bool hasExited() const;
    bool isClosed() const;

private:
    PTYProcess(pid_t pid, FileDescriptor master, FileDescriptor processFD, Options options);
    void run(std::stop_token token);
    void readAvailable(int maxReads);
    void flushWrites();
    void reap();
    // Sends the hang-up once, the kill at the deadline; true once the
    // termination can finish.
    bool beginTermination();
    void finishTermination();

    pid_t m_pid;
    FileDescriptor m_master;
    FileDescriptor m_processFD;
    std::function<void(std::string)> m_onData;
    std::function<void(std::optional<std::int32_t>)> m_onExit;
    std::size_t m_readBudget;
    WakeSignal m_wake;

    mutable std::mutex m_lock;
    bool m_exited = false;
    bool m_closed = false;
    bool m_readerStopped = false;
    bool m_terminating = false;
    bool m_signalled = false; // the hang-up of `terminate` has been sent
    bool m_killed = false;
    pid_t m_foregroundGroup = 0;
    std::chrono::steady_clock::time_point m_killDeadline;
    std::vector<std::function<void()>> m_terminated;
    std::string m_pendingWrite;
    std::size_t m_outstanding = 0;
    std::vector<char> m_readBuffer; // the process's thread's own

    std::jthread m_thread; // last: started once everything above exists
};

} // namespace zephra

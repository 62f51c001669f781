/*
 * Starts a private session bus in the given folder: it writes a bus configuration and a shell
 * script, then spawns dbus-run-session with a fresh, minimal environment in a new session. The
 * script can start and unlock a keyring daemon, waits until that daemon owns its bus name, and
 * only then writes the bus address to a file. address() polls that file. The destructor ends the
 * whole process group.
 */
#include "Peers/SessionBusPeer.h"

#include "Peers/ScratchFolder.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace zephra::testing {

SessionBusPeer::SessionBusPeer(const std::filesystem::path& folder, bool withKeyring)
    : m_folder(folder)
{
    std::filesystem::create_directories(folder / "home");
    std::filesystem::create_directories(folder / "run");
    // Replaces the run folder's permissions with owner-only access, since XDG_RUNTIME_DIR points
    // at it.
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    writeText(folder / "bus.conf",
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // The daemon reads the password from stdin. The loop asks the bus up to 300 times, 0.1 s apart
    // (about 30 s), whether the secrets name is owned. If it never is, the script exits without
    // writing an address, and address() ends empty.
    std::string keyring = withKeyring
        ? "printf '%s' \"$KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock --components=secrets "
          ">keyring.log 2>&1 &\n"
          "i=0\n"
          "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
          "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do\n"
          "  i=$((i+1)); [ $i -gt 300 ] && exit 1; sleep 0.1\n"
          "done\n"
        : "";
    // Writing a temporary file and renaming it means address() never reads a half-written address.
    // The endless sleep keeps the session alive.
    writeText(folder / "peer.sh",
        keyring + "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > address.tmp && mv address.tmp address\n"
                  "while :; do sleep 60; done\n");
    std::vector<std::string> environment { "HOME=" + (folder / "home").string(),
        "XDG_RUNTIME_DIR=" + (folder / "run").string(), "XDG_DATA_HOME=" + (folder / "home/data").string(),
        "XDG_CONFIG_HOME=" + (folder / "home/config").string(), "KEYRING_PASSWORD=test-password",
        "PATH=/usr/local/bin:/usr/bin:/bin" };
    // The folder is passed as $0 rather than pasted into the command, so the path needs no
    // quoting.
    std::vector<std::string> arguments { "sh", "-c",
        "cd \"$0\" && exec dbus-run-session --config-file=bus.conf -- sh peer.sh >peer.log 2>&1", folder.string() };
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A new session makes the child a group leader whose group id equals m_pid, which kill(-m_pid,
    // ...) relies on.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (::posix_spawn(&m_pid, "/bin/sh", nullptr, &attributes, argv.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawnattr_destroy(&attributes);
}

SessionBusPeer::~SessionBusPeer()
{
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    // Up to 300 checks 10 ms apart (about 3 s). It returns once the leader is reaped and no
    // process is left in the group.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid && ::kill(-m_pid, 0) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::optional<std::string> SessionBusPeer::address() const
{
    // Up to 3000 tries 10 ms apart (about 30 s). The file is reopened on each try, and an empty
    // first line counts as not ready.
    for (int i = 0; i < 3000; ++i) {
        std::ifstream file(m_folder / "address");
        std::string address;
        if (file && std::getline(file, address) && !address.empty())
            return address;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

} // namespace zephra::testing

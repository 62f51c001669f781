#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace zephra::testing {

// A private D-Bus session bus, with a real gnome-keyring daemon on it unless
// asked for a bus without any Secret Service. The bus has no activatable
// services, so nothing else answers for the keyring. Everything runs in its
// own process group, ended with the peer.
class SessionBusPeer {
public:
    SessionBusPeer(const std::filesystem::path& folder, bool withKeyring);
    ~SessionBusPeer();
    SessionBusPeer(const SessionBusPeer&) = delete;
    SessionBusPeer& operator=(const SessionBusPeer&) = delete;

    // The bus address once the peer is ready; absent after a generous wait.
    std::optional<std::string> address() const;

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
};

} // namespace zephra::testing

#include "Peers/LoopbackSockets.h"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zephra::testing {

int freeLoopbackPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("cannot open a socket");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port is left at zero, so bind lets the kernel pick a free one and getsockname reads it
    // back. Closing the socket releases the port, so another process may take it before the caller
    // binds.
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(fd);
    if (!bound)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

std::size_t openServerConnections(int port)
{
    // States as the kernel numbers them in /proc/net/tcp.
    constexpr unsigned established = 0x01;
    constexpr unsigned closeWait = 0x08;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Local addresses are hex "address:port"; for example, "0100007F:1F90" is port 0x1F90,
        // which is 8080. Only the local port is compared, not the address, and this table lists
        // only IPv4 sockets.
        auto colon = local.find(':');
        if (colon == std::string::npos || state.empty())
            continue;
        int localPort = std::stoi(local.substr(colon + 1), nullptr, 16);
        unsigned stateCode = std::stoul(state, nullptr, 16);
        if (localPort == port && (stateCode == established || stateCode == closeWait))
            ++count;
    }
    return count;
}

} // namespace zephra::testing

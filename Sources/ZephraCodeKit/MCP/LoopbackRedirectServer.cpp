#include "ZephraCodeKit/MCP/LoopbackRedirectServer.h"

#include "ZephraCodeKit/MCP/MCPOAuthError.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/Deadline.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace zephra {

namespace {

constexpr std::size_t readSize = 8192;
constexpr auto requestDeadline = std::chrono::seconds(10);

// Waits until `fd` is readable or the wake-up descriptor fires; false on the
// wake-up, a time-out or an error.
bool waitReadable(int fd, int wake, int milliseconds)
{
    pollfd fds[2] = { { fd, POLLIN, 0 }, { wake, POLLIN, 0 } };
    int ready = ::poll(fds, 2, milliseconds);
    if (ready <= 0 || fds[1].revents != 0)
        return false;
    return fds[0].revents != 0;
}

std::optional<std::string> decodedComponent(std::string_view text)
{
    std::string plus(text);
    for (char& c : plus) {
        if (c == '+')
            c = ' ';
    }
    return percentDecode(plus);
}

} // namespace

LoopbackSocket::SocketError::SocketError(std::string call, int error)
    : m_call(std::move(call))
    , m_error(error)
    , m_description("loopback " + m_call + " failed (" + std::to_string(error) + ")")
{
}

LoopbackSocket LoopbackSocket::listen(std::uint16_t port)
{
    LoopbackSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.handle() < 0)
        throw SocketError("socket", errno);
    int one = 1;
    ::setsockopt(socket.handle(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.handle(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        throw SocketError("bind", errno);
    if (::listen(socket.handle(), 16) != 0)
        throw SocketError("listen", errno);
    return socket;
}

std::uint16_t LoopbackSocket::boundPort() const
{
    sockaddr_in address {};
    socklen_t length = sizeof(address);
    if (::getsockname(m_handle.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void LoopbackSocket::send(std::string_view bytes) const
{
    while (!bytes.empty()) {
        ssize_t written = ::send(m_handle.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::unique_ptr<LoopbackRedirectServer> LoopbackRedirectServer::start(std::optional<std::int64_t> preferredPort)
{
    std::optional<LoopbackSocket> listener;
    if (preferredPort && *preferredPort >= 1 && *preferredPort <= 65535) {
        try {
            listener = LoopbackSocket::listen(static_cast<std::uint16_t>(*preferredPort));
        } catch (const LoopbackSocket::SocketError&) {
            // A busy port is no reason to fail: take another.
        }
    }
    if (!listener)
        listener = LoopbackSocket::listen(0);
    auto redirect = URL::parse("http://127.0.0.1:" + std::to_string(listener->boundPort()) + "/callback");
    std::unique_ptr<LoopbackRedirectServer> server(new LoopbackRedirectServer(std::move(*listener), *redirect));
    server->m_threads.spawn([raw = server.get()] { raw->acceptLoop(); });
    return server;
}

LoopbackRedirectServer::LoopbackRedirectServer(LoopbackSocket listener, URL redirectURI)
    : m_listener(std::move(listener))
    , m_redirectURI(std::move(redirectURI))
{
}

LoopbackRedirectServer::~LoopbackRedirectServer()
{
    stop();
}

void LoopbackRedirectServer::stop()
{
    {
        std::lock_guard lock(m_lock);
        if (!m_stopped) {
            m_stopped = true;
            m_wake.signal();
        }
    }
    m_threads.requestStop();
    m_threads.wait();
    finish(std::make_exception_ptr(MCPOAuthError::cancelled()));
}

void LoopbackRedirectServer::acceptLoop()
{
    for (;;) {
        if (!waitReadable(m_listener.handle(), m_wake.fd(), -1))
            break;
        LoopbackSocket connection(::accept4(m_listener.handle(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.handle() < 0)
            continue;
        {
            std::lock_guard lock(m_lock);
            if (m_stopped)
                break;
            if (m_active >= maxConcurrentConnections)
                continue; // closed unanswered
            ++m_active;
            ++m_served;
        }
        m_threads.spawn([this, connection = std::move(connection)]() mutable {
            handle(std::move(connection));
            std::lock_guard lock(m_lock);
            --m_active;
        });
        std::lock_guard lock(m_lock);
        if (m_served >= maxConnections)
            break;
    }
    // Nothing more is accepted; the listener closes with the server.
    ::shutdown(m_listener.handle(), SHUT_RDWR);
}

void LoopbackRedirectServer::handle(LoopbackSocket connection)
{
    auto deadline = std::chrono::steady_clock::now() + requestDeadline;
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < maxRequestBytes) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return;
        {
            std::lock_guard lock(m_lock);
            if (m_stopped)
                return;
        }
        pollfd fds[2] = { { connection.handle(), POLLIN, 0 }, { m_wake.fd(), POLLIN, 0 } };
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[1].revents != 0)
            return;
        if (ready == 0)
            continue;
        char buffer[readSize];
        ssize_t count = ::recv(connection.handle(), buffer, std::min(readSize, maxRequestBytes - request.size()), 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(count));
    }
    respond(utf8::decodeLossy(request), connection);
}

void LoopbackRedirectServer::respond(const std::string& request, const LoopbackSocket& connection)
{
    auto send = [&](const std::string& status, const std::string& body) {
        connection.send("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body);
    };
    std::string line = request.substr(0, request.find("\r\n"));
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < line.size();) {
        auto end = std::min(line.find(' ', start), line.size());
        if (end > start)
            pieces.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    std::optional<std::string> path;
    std::optional<std::string> query;
    if (pieces.size() >= 2 && pieces[0] == "GET") {
        const std::string& target = pieces[1];
        if (target.starts_with("/")) {
            std::string withoutFragment = target.substr(0, target.find('#'));
            auto mark = withoutFragment.find('?');
            path = percentDecode(withoutFragment.substr(0, mark));
            if (mark != std::string::npos)
                query = withoutFragment.substr(mark + 1);
        } else if (auto url = URL::parse(target)) {
            path = percentDecode(url->path());
            query = url->query();
        }
    }
    if (!path || *path != "/callback") {
        send("404 Not Found", "Not found");
        return;
    }
    bool failed = false;
    if (query) {
        for (std::size_t start = 0; start <= query->size();) {
            auto end = std::min(query->find('&', start), query->size());
            std::string item = query->substr(start, end - start);
            if (decodedComponent(item.substr(0, item.find('='))) == "error")
                failed = true;
            start = end + 1;
        }
    }
    if (failed)
        send("200 OK", page("Login não concluído", "Você pode fechar esta aba e voltar à Tessaly."));
    else
        send("200 OK", page("Login concluído", "Você já pode fechar esta aba e voltar à Tessaly."));
    if (auto callback = URL::parse(m_redirectURI.text() + (query ? "?" + *query : "")))
        finish(*callback);
}

std::string LoopbackRedirectServer::page(const std::string& title, const std::string& message)
{
    return "<!doctype html><html lang=\"pt-BR\"><meta charset=\"utf-8\"><title>" + title
        + "</title><body style=\"font-family:-apple-system,sans-serif;text-align:center;margin-top:20vh;color:#0e1e4a\">"
          "<h2>"
        + title + "</h2><p>" + message + "</p></body></html>";
}

void LoopbackRedirectServer::finish(std::variant<URL, std::exception_ptr> outcome)
{
    std::lock_guard lock(m_lock);
    if (!m_result) {
        m_result = std::move(outcome);
        m_changed.notify_all();
    }
}

URL LoopbackRedirectServer::waitForCallback(double timeout, const std::stop_token& token)
{
    auto deadline = deadlineAfter(timeout);
    std::unique_lock lock(m_lock);
    if (!m_changed.wait_until(lock, token, deadline, [&] { return m_result.has_value(); })) {
        if (token.stop_requested())
            throw CancellationError();
        m_result = std::make_exception_ptr(MCPOAuthError::timedOut());
    }
    if (const auto* url = std::get_if<URL>(&*m_result))
        return *url;
    std::rethrow_exception(std::get<std::exception_ptr>(*m_result));
}

} // namespace zephra

#include "RemoteTestSupport.h"
#include "ZephraCodeKit/MCP/LoopbackRedirectServer.h"
#include "ZephraCodeKit/MCP/MCPOAuthError.h"
#include "ZephraCodeKit/MCP/MCPOAuthUserAgent.h"

#include <gtest/gtest.h>

#include <future>
#include <poll.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect");
    }
    return fd;
}

// Everything the server sends until it closes (at most 10 s); closes `fd`.
std::string readToEnd(int fd)
{
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd ready { fd, POLLIN, 0 };
        if (::poll(&ready, 1, 10000) <= 0)
            break;
        ssize_t count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return answer;
}

// A raw client: connects, sends the pieces, optionally half-closes, and
// returns everything the server answered before closing.
std::string exchange(int port, const std::vector<std::string>& pieces, bool halfClose = false)
{
    int fd = connectTo(port);
    for (const auto& piece : pieces)
        ::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
    if (halfClose)
        ::shutdown(fd, SHUT_WR);
    return readToEnd(fd);
}

int portOf(const LoopbackRedirectServer& server)
{
    return *server.redirectURI().port();
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

const std::string successPage = LoopbackRedirectServer::page("Login concluído", "Você já pode fechar esta aba e voltar à Tessaly.");

} // namespace

TEST(LoopbackRedirectServer, CallbackIsAnsweredAndRecordedOnce)
{
    auto server = LoopbackRedirectServer::start(std::nullopt);
    int port = portOf(*server);
    EXPECT_EQ(server->redirectURI().text(), "http://127.0.0.1:" + std::to_string(port) + "/callback");

    auto answer = exchange(port, { get("/callback?code=abc&state=xyz") });
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        + std::to_string(successPage.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n"))
        << answer;
    EXPECT_TRUE(answer.ends_with(successPage));
    EXPECT_EQ(successPage,
        "<!doctype html><html lang=\"pt-BR\"><meta charset=\"utf-8\"><title>Login concluído</title><body "
        "style=\"font-family:-apple-system,sans-serif;text-align:center;margin-top:20vh;color:#0e1e4a\"><h2>Login "
        "concluído</h2><p>Você já pode fechar esta aba e voltar à Tessaly.</p></body></html>");

    // A second callback gets the page, but the first outcome stays.
    EXPECT_NE(exchange(port, { get("/callback?code=other&state=xyz") }).find("200 OK"), std::string::npos);
    EXPECT_EQ(server->waitForCallback(30).text(), server->redirectURI().text() + "?code=abc&state=xyz");
    server->stop();
    EXPECT_EQ(server->waitForCallback(30).text(), server->redirectURI().text() + "?code=abc&state=xyz");
    server->stop();
}

TEST(LoopbackRedirectServer, RequestsOtherThanTheCallback)
{
    auto server = LoopbackRedirectServer::start(std::nullopt);
    int port = portOf(*server);
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                 "9\r\nConnection: close\r\nCache-Control: no-store\r\n\r\nNot found";
    for (const auto& request : { std::string("POST /callback?code=a HTTP/1.1\r\n\r\n"), std::string("get /callback?code=a HTTP/1.1\r\n\r\n"),
             get("/callback/x?code=a"), get("/Callback?code=a"), get("/favicon.ico"), std::string("\r\n\r\n") })
        EXPECT_EQ(exchange(port, { request }), notFound) << request;

    // An error still records the URL (judging it is the session's job), with
    // the page that says so; pieces and a half-closed request are served.
    auto failed = exchange(port, { "GET /call", "back?error=access_denied&state=xyz HTTP/1.1\r\n", "\r\n" });
    EXPECT_NE(failed.find("<h2>Login não concluído</h2><p>Você pode fechar esta aba e voltar à Tessaly.</p>"),
        std::string::npos);
    EXPECT_EQ(server->waitForCallback(30).query(), "error=access_denied&state=xyz");
    EXPECT_NE(exchange(port, { "GET /callback HTTP/1.1\r\n" }, true).find("200 OK"), std::string::npos);

    // An oversized request is cut at the bound and still answered.
    EXPECT_NE(exchange(port, { "GET /callback?x=" + std::string(40000, 'a') }).find("200 OK"), std::string::npos);
}

TEST(LoopbackRedirectServer, WaitsEndByTimeOutOrStop)
{
    {
        auto server = LoopbackRedirectServer::start(std::nullopt);
        EXPECT_THROW(
            {
                try {
                    server->waitForCallback(0.2);
                } catch (const MCPOAuthError& error) {
                    EXPECT_EQ(error, MCPOAuthError::timedOut());
                    throw;
                }
            },
            MCPOAuthError);
    }
    {
        auto server = LoopbackRedirectServer::start(std::nullopt);
        std::promise<void> waiting;
        auto waiter = std::async(std::launch::async, [&] {
            waiting.set_value();
            try {
                server->waitForCallback(300);
                return std::optional<MCPOAuthError>();
            } catch (const MCPOAuthError& error) {
                return std::optional(error);
            }
        });
        waiting.get_future().wait();
        // A silent client is closed unanswered once the server stops.
        int silent = connectTo(portOf(*server));
        ::send(silent, "GET /callback", 13, MSG_NOSIGNAL);
        server->stop();
        EXPECT_EQ(waiter.get(), MCPOAuthError::cancelled());
        EXPECT_EQ(readToEnd(silent), "");
        EXPECT_FALSE(waitForLoopbackPort(portOf(*server), 0.2));
    }
}

TEST(LoopbackRedirectServer, PreferredPortsAndUserAgent)
{
    auto first = LoopbackRedirectServer::start(std::nullopt);
    int busy = portOf(*first);
    auto second = LoopbackRedirectServer::start(busy);
    EXPECT_NE(portOf(*second), busy);
    for (std::int64_t odd : { 0, -1, 70000 })
        EXPECT_NE(portOf(*LoopbackRedirectServer::start(odd)), 0);
    second->stop();
    int freed = portOf(*second);
    EXPECT_EQ(portOf(*LoopbackRedirectServer::start(freed)), freed);

    // The user agent hands exactly the authorization URL to its opener, once,
    // and each sign-in gets a listener of its own.
    std::vector<std::string> opened;
    std::mutex mutex;
    SystemBrowserUserAgent agent([&](const URL& url) {
        {
            std::lock_guard lock(mutex);
            opened.push_back(url.text());
        }
        exchange(*URL::parse(url.text()).value().port(), { get("/callback?code=1&state=s") });
    });
    auto attempt = agent.begin(std::nullopt);
    auto redirect = attempt->redirectURI();
    auto authorization = *URL::parse(redirect.text() + "?page=1");
    EXPECT_EQ(attempt->authorize(authorization, 30, {}).query(), "code=1&state=s");
    attempt->cancel();
    attempt->cancel();
    EXPECT_EQ(opened, std::vector<std::string> { authorization.text() });
    auto again = agent.begin(std::nullopt);
    EXPECT_NE(again->redirectURI().text(), "");
    again->cancel();
}

TEST(LoopbackRedirectServer, ConnectionsBeyondTheBoundAreClosedUnanswered)
{
    auto server = LoopbackRedirectServer::start(std::nullopt);
    int port = portOf(*server);
    std::vector<int> silent;
    for (int i = 0; i < LoopbackRedirectServer::maxConcurrentConnections; ++i) {
        silent.push_back(connectTo(port));
        ::send(silent.back(), "GET /", 5, MSG_NOSIGNAL);
    }
    // Accepted in order: the next one finds every handler busy.
    EXPECT_EQ(exchange(port, { get("/callback?code=late") }), "");
    for (int fd : silent) {
        ::shutdown(fd, SHUT_WR);
        EXPECT_NE(readToEnd(fd).find("404 Not Found"), std::string::npos);
    }
    EXPECT_NE(exchange(port, { get("/callback?code=now") }).find("200 OK"), std::string::npos);
    EXPECT_EQ(server->waitForCallback(30).query(), "code=now");
}

#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zephra::testing {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int remotePort = 0; // the client's port, which tells connections apart
    std::string query;  // as sent, without the "?"; empty when there was none
    bool hasQuery = false;

    // Case-insensitive; absent when not sent.
    std::optional<std::string> header(std::string_view name) const;
    JSONValue json() const { return JSONValue::parse(body); }
};

// One scripted answer. The body goes out piece by piece, each piece flushed on
// its own, so a client sees it arrive in parts.
struct ScriptedReply {
    int status = 200;
    std::string contentType = "text/event-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> chunks;
    double pauseBetweenChunks = 0;   // seconds
    bool dropAfterChunks = false;    // close the connection without ending the body
    double stallAfterChunks = 0;     // hold the connection open, silent, this long
    double delayBeforeHead = 0;      // wait this long before sending status and headers
};

// An HTTP server on 127.0.0.1 with a free port that answers each request with
// the next reply scripted for its path (404 when none is left) and records every
// request it gets.
class StandInServer {
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    int port() const { return m_port; }
    std::string baseURL() const; // "http://127.0.0.1:<port>/"

    void enqueue(const std::string& path, ScriptedReply reply);
    // For servers with behaviour of their own: `gate` sees every request first
    // and answers it when it returns a reply (a refused token, say); otherwise
    // a scripted reply answers, and when none is left, `fallback`. Set them
    // before the first request; they run on the server's threads.
    using Responder = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;
    void setResponders(Responder gate, Responder fallback);
    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests have arrived or `seconds` passed.
    bool waitForRequests(std::size_t count, double seconds) const;
    // Body pieces that went out in full, over all replies: a client that stops
    // reading shows as a count that stops growing.
    std::size_t chunksWritten() const;
    // Waits until at least `count` pieces went out or `seconds` passed.
    bool waitForChunksWritten(std::size_t count, double seconds) const;
    // Wakes every stalled reply so the server can stop quickly.
    void releaseStalls();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

// "event: <name>\ndata: <json>\n\n"
std::string sseEvent(std::string_view name, const JSONValue& data);
// "data: <payload>\n\n"
std::string sseData(std::string_view payload);

} // namespace zephra::testing

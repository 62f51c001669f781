/*
 * Runs an httplib server whose Impl sends every request through handle. An optional gate answers
 * first, then the next reply queued for the path, then an optional fallback, and otherwise a fixed
 * 404. One mutex guards the recorded requests, the queues and the chunk counter. One condition
 * variable wakes both the test-side waits and stalled replies. Bodies go out through a chunked
 * content provider, one scripted piece per call, so pauses, stalls and drops fall between pieces.
 */
#include "Peers/StandInServer.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <strings.h>

namespace zephra::testing {

std::optional<std::string> RecordedRequest::header(std::string_view name) const
{
    std::optional<std::string> found;
    for (auto& [key, value] : headers) {
        // Lengths must match before the case-insensitive compare. The loop keeps going after a
        // match, so with a repeated header the last value wins.
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            found = value;
    }
    return found;
}

namespace {

RecordedRequest record(const httplib::Request& request)
{
    RecordedRequest recorded { request.method, request.path, {}, request.body, request.remote_port };
    if (auto mark = request.target.find('?'); mark != std::string::npos) {
        recorded.query = request.target.substr(mark + 1);
        // hasQuery separates "/p?" (empty query) from "/p" (no query), which query alone cannot.
        recorded.hasQuery = true;
    }
    for (auto& [key, value] : request.headers)
        recorded.headers.emplace_back(key, value);
    return recorded;
}

} // namespace

struct StandInServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::deque<ScriptedReply>> scripts;
    std::vector<RecordedRequest> requests;
    // Starts true and is only ever cleared, so after releaseStalls every later stall returns at
    // once.
    bool stalling = true;
    Responder gate;
    Responder fallback;
    std::size_t chunksWritten = 0;

    void countChunkWritten()
    {
        std::lock_guard lock(mutex);
        ++chunksWritten;
        changed.notify_all();
    }

    // Waits up to `seconds`, returning early once stalls are released.
    void stall(double seconds)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return !stalling; });
    }

    void handle(const httplib::Request& request, httplib::Response& response)
    {
        std::optional<ScriptedReply> reply;
        RecordedRequest recorded = record(request);
        // The gate runs outside the lock. A gated request is still recorded, but it never consumes
        // a queued reply.
        if (gate)
            reply = gate(recorded);
        {
            std::lock_guard lock(mutex);
            requests.push_back(recorded);
            // operator[] creates an empty queue for a path that has no script.
            auto& queue = scripts[request.path];
            if (!reply && !queue.empty()) {
                reply = std::move(queue.front());
                queue.pop_front();
            }
            changed.notify_all();
        }
        if (!reply && fallback)
            reply = fallback(recorded);
        if (!reply) {
            response.status = 404;
            response.set_content("{\"error\":{\"type\":\"not_found_error\",\"message\":\"no scripted reply\"}}",
                "application/json");
            return;
        }
        // A gate or fallback reply can stall too, and releaseStalls cuts that wait short.
        if (reply->delayBeforeHead > 0)
            stall(reply->delayBeforeHead);
        response.status = reply->status;
        for (auto& [key, value] : reply->headers)
            response.set_header(key, value);
        // With no chunks and nothing to stall or drop, the response is sent without a body.
        if (reply->chunks.empty() && reply->stallAfterChunks <= 0 && !reply->dropAfterChunks)
            return; // no body at all (a 204, say)
        // The provider is called again after handle returns, so it holds its own shared copy of
        // the reply.
        auto script = std::make_shared<ScriptedReply>(std::move(*reply));
        response.set_chunked_content_provider(script->contentType,
            [this, script, next = std::size_t { 0 }](std::size_t, httplib::DataSink& sink) mutable {
                if (next < script->chunks.size()) {
                    // The pause comes only before the second and later chunks.
                    if (next > 0 && script->pauseBetweenChunks > 0)
                        stall(script->pauseBetweenChunks);
                    auto& chunk = script->chunks[next++];
                    // httplib takes an empty write as the end of the content.
                    if (!chunk.empty() && !sink.write(chunk.data(), chunk.size()))
                        return false;
                    // An empty chunk writes nothing but is still counted.
                    countChunkWritten();
                    return true;
                }
                if (script->stallAfterChunks > 0)
                    stall(script->stallAfterChunks);
                // Returning false makes httplib close the connection without the final chunk,
                // whereas sink.done() ends the body normally.
                if (script->dropAfterChunks)
                    return false;
                sink.done();
                return true;
            });
    }
};

StandInServer::StandInServer()
    : m_impl(std::make_unique<Impl>())
{
    auto handler = [this](const httplib::Request& request, httplib::Response& response) { m_impl->handle(request, response); };
    // Idle keep-alive connections each hold a worker; leave room for many.
    m_impl->server.new_task_queue = [] { return new httplib::ThreadPool(16); };
    m_impl->server.Get(".*", handler);
    m_impl->server.Post(".*", handler);
    m_impl->server.Put(".*", handler);
    m_impl->server.Delete(".*", handler);
    m_impl->server.Patch(".*", handler);
    m_port = m_impl->server.bind_to_any_port("127.0.0.1");
    // A port of zero or less means binding failed, so construction throws instead of leaving a
    // dead server.
    if (m_port <= 0)
        throw std::runtime_error("stand-in server could not bind to 127.0.0.1");
    m_impl->thread = std::thread([this] { m_impl->server.listen_after_bind(); });
    // Spins until the listener runs, so a request sent right after construction is accepted.
    while (!m_impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StandInServer::~StandInServer()
{
    // Stalled handlers are woken first, so stop and join don't wait for every stall to time out.
    releaseStalls();
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string StandInServer::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void StandInServer::setResponders(Responder gate, Responder fallback)
{
    m_impl->gate = std::move(gate);
    m_impl->fallback = std::move(fallback);
}

void StandInServer::enqueue(const std::string& path, ScriptedReply reply)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->scripts[path].push_back(std::move(reply));
}

std::vector<RecordedRequest> StandInServer::requests() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

bool StandInServer::waitForRequests(std::size_t count, double seconds) const
{
    std::unique_lock lock(m_impl->mutex);
    // wait_for with a predicate returns the predicate's value, so false means the time ran out
    // with fewer than count requests.
    return m_impl->changed.wait_for(lock, std::chrono::duration<double>(seconds),
        [&] { return m_impl->requests.size() >= count; });
}

std::size_t StandInServer::chunksWritten() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->chunksWritten;
}

bool StandInServer::waitForChunksWritten(std::size_t count, double seconds) const
{
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, std::chrono::duration<double>(seconds),
        [&] { return m_impl->chunksWritten >= count; });
}

void StandInServer::releaseStalls()
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->stalling = false;
    m_impl->changed.notify_all();
}

std::string sseEvent(std::string_view name, const JSONValue& data)
{
    std::string out = "event: ";
    out += name;
    out += "\ndata: ";
    out += data.serialized();
    out += "\n\n";
    return out;
}

std::string sseData(std::string_view payload)
{
    // For example, sseData("x") gives "data: x\n\n".
    std::string out = "data: ";
    out += payload;
    out += "\n\n";
    return out;
}

} // namespace zephra::testing

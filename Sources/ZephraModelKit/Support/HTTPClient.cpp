#include "ZephraModelKit/Support/HTTPClient.h"

#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sched.h>
#include <strings.h>

// Design: each client owns one curl multi handle driven by one worker thread.
// All of the client's transfers run there, so the multi handle's connection
// cache is reused across requests without sharing connections between threads
// (which libcurl does not support). Callers wait on their transfer's condition
// variable; the worker hands over the head, the body pieces and the end.

namespace zephra {

std::optional<std::string> HTTPResponseHead::header(std::string_view name) const
{
    std::optional<std::string> found;
    for (auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            found = value;
    }
    return found;
}

std::string HTTPResponse::readAll(std::size_t limit)
{
    std::string body;
    while (body.size() <= limit && readChunk(body)) { }
    return body;
}

namespace {

// Large reads keep a fast stream from costing one callback per 16 KiB.
constexpr long receiveBufferSize = 256 * 1024;
// A reader this far behind pauses the transfer instead of growing memory.
// Small enough that a reader falling behind does not make the buffer grow
// (and fault in fresh pages) far past what it will read next.
constexpr std::size_t pauseThreshold = 1024 * 1024;
// Body bytes are announced once per round of the worker or when this much has
// piled up: a wake-up per network read would cost more than the read.
constexpr std::size_t announceThreshold = 1024 * 1024;
// A reader asleep for bytes is woken within a round once this much came (a
// network read is 16 KiB of a chunked body): soon enough for it to decode
// while the worker reads on, and a wake-up per read would double the
// switches. With one processor it waits for the round's end: woken earlier,
// it only takes the processor from the worker a piece at a time.
constexpr std::size_t wakeThreshold = 64 * 1024;
// Bodies up to this size grow as they come.
constexpr std::size_t smallBody = 64 * 1024;
constexpr long maxRedirects = 5;
// A reader spins this long before it sleeps, for bytes or for the transfer's
// lock: the worker holds that lock only to copy one network read, and a
// thread that slept takes longer to wake (a fraction of a millisecond on a
// virtual machine) than the wait.
constexpr auto spinLimit = std::chrono::microseconds(100);
constexpr int idlePollMilliseconds = 10000;

void ensureCurlInitialised()
{
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised)
        throw HTTPError(HTTPError::Kind::transfer, "libcurl could not be initialised");
}

HTTPError::Kind kindOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return HTTPError::Kind::connect;
    case CURLE_OPERATION_TIMEDOUT:
        return HTTPError::Kind::timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_NOT_BUILT_IN:
        return HTTPError::Kind::invalidRequest;
    default:
        return HTTPError::Kind::transfer;
    }
}

HTTPError makeError(CURLcode code, const char* detail)
{
    std::string description = curl_easy_strerror(code);
    if (detail && *detail) {
        description += ": ";
        description += detail;
        while (!description.empty() && description.back() == '\n')
            description.pop_back();
    }
    return HTTPError(kindOf(code), description);
}

// An option libcurl refuses (an unsupported protocol list, no memory for a
// long URL) would otherwise leave the request different from what was asked.
template<typename Value>
void setOption(CURL* easy, CURLoption option, Value value)
{
    CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        throw makeError(code, "cannot prepare the request");
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

int statusOfLine(std::string_view line)
{
    auto space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    int status = 0;
    for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    return status;
}

bool isToken(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 32 || byte >= 127 || c == ':')
            return false;
    }
    return true;
}

bool isFieldValue(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Whether the process may run on more than one processor.
bool severalProcessors()
{
    static const bool several = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

// Room for large bodies, kept from one transfer to the next. Writing into a
// fresh buffer faults in each of its pages, which on a virtual machine costs
// more than copying the bytes: every stream would fault in its two buffers
// (the one being filled, the one being read) anew.
class BodyBuffers {
public:
    static constexpr std::size_t size = pauseThreshold + static_cast<std::size_t>(receiveBufferSize);

    // An empty buffer with room for `size` bytes.
    std::string take()
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_kept.empty()) {
                std::string buffer = std::move(m_kept.back());
                m_kept.pop_back();
                return buffer;
            }
        }
        std::string buffer;
        buffer.reserve(size);
        return buffer;
    }

    // Keeps `buffer`'s room, when it is one of these and there are few kept;
    // `buffer` is left empty either way.
    void give(std::string& buffer)
    {
        std::string given = std::exchange(buffer, {});
        if (given.capacity() < size || given.capacity() > 2 * size)
            return;
        given.clear();
        std::lock_guard lock(m_mutex);
        if (m_kept.size() < keptAtMost)
            m_kept.push_back(std::move(given));
    }

private:
    // Two streams' worth.
    static constexpr std::size_t keptAtMost = 4;
    std::mutex m_mutex;
    std::vector<std::string> m_kept;
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request in flight. The curl handles belong to the worker once the
// transfer is submitted; the caller only touches the fields under `mutex`.
struct Transfer {
    explicit Transfer(std::shared_ptr<BodyBuffers> buffers)
        : buffers(std::move(buffers))
    {
    }
    ~Transfer() { buffers->give(body); }

    std::shared_ptr<BodyBuffers> buffers;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<curl_slist, HeaderListDeleter> headerList;
    std::string requestBody;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool followRedirects = false;

    // Worker only: the header block being received, and body bytes not yet
    // announced to the reader.
    HTTPResponseHead incoming;
    bool headDelivered = false;
    std::size_t unannounced = 0;

    std::mutex mutex;
    std::condition_variable changed;
    HTTPResponseHead head; // fixed once headComplete is set
    bool headComplete = false;
    std::string body;
    // The body's check, when the request asked for it.
    std::optional<utf8::PieceChecker> bodyCheck;
    // Body bytes are there or the transfer ended: what a spinning reader
    // watches without the lock.
    std::atomic<bool> readable = false;
    bool readerWaiting = false;
    bool paused = false;
    bool finished = false;
    std::optional<HTTPError> failure;

    // A 3xx with a location is not the final head when curl will follow it.
    bool incomingIsFinal() const
    {
        if (incoming.status < 200)
            return false;
        bool redirect = incoming.status >= 300 && incoming.status < 400 && incoming.header("Location");
        return !(followRedirects && redirect);
    }

    void deliverHead()
    {
        headDelivered = true;
        std::lock_guard lock(mutex);
        head = std::move(incoming);
        headComplete = true;
        changed.notify_all();
    }

    void finish(CURLcode code)
    {
        if (code == CURLE_OK && !headDelivered && incoming.status >= 200)
            deliverHead();
        std::lock_guard lock(mutex);
        finished = true;
        readable.store(true, std::memory_order_release);
        if (code != CURLE_OK)
            failure = makeError(code, errorBuffer);
        else if (!headComplete)
            failure = HTTPError(HTTPError::Kind::transfer, "The server sent no response head");
        changed.notify_all();
    }

    void wake()
    {
        std::lock_guard lock(mutex);
        changed.notify_all();
    }

    // Worker only. The bytes were stored under the lock, so a notification
    // after it is released cannot be missed.
    void announceBody()
    {
        if (unannounced == 0)
            return;
        unannounced = 0;
        changed.notify_all();
    }
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (transfer.headDelivered)
        return length; // trailers after the body
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        transfer.incoming = HTTPResponseHead { statusOfLine(line), {} };
    } else if (line.empty()) {
        if (transfer.incomingIsFinal())
            transfer.deliverHead();
    } else if (line.front() == ' ' || line.front() == '\t') {
        if (!transfer.incoming.headers.empty()) {
            auto& value = transfer.incoming.headers.back().second;
            value += ' ';
            value += trimmed(line);
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        transfer.incoming.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
    }
    return length;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (!transfer.headDelivered)
        transfer.deliverHead();
    bool readerWaiting;
    {
        std::lock_guard lock(transfer.mutex);
        if (transfer.body.size() >= pauseThreshold) {
            transfer.paused = true;
            transfer.announceBody();
            return CURL_WRITEFUNC_PAUSE;
        }
        // A body past a small answer takes its full room at once (the reader
        // swaps it back and forth, so the room is kept): growing it step by
        // step costs a fresh mapping and a slow copy into it at each step.
        std::string& body = transfer.body;
        if (body.size() + length > body.capacity() && body.size() + length > smallBody) {
            std::string room = transfer.buffers->take();
            room.reserve(body.size() + length);
            room.append(body);
            body.swap(room);
        }
        body.append(data, length);
        // Checked here, where the bytes are still in this processor's caches;
        // the reader skips its own check of every string in them.
        if (transfer.bodyCheck)
            transfer.bodyCheck->add(std::string_view(data, length));
        transfer.readable.store(true, std::memory_order_release);
        readerWaiting = transfer.readerWaiting;
    }
    transfer.unannounced += length;
    std::size_t wakeAfter = severalProcessors() ? wakeThreshold : announceThreshold;
    if (transfer.unannounced >= (readerWaiting ? wakeAfter : announceThreshold))
        transfer.announceBody();
    return length;
}

bool hasHeader(const HTTPHeaders& headers, std::string_view name)
{
    for (auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return true;
    }
    return false;
}

void appendHeaderLine(Transfer& transfer, const std::string& line)
{
    curl_slist* list = curl_slist_append(transfer.headerList.get(), line.c_str());
    if (!list)
        throw HTTPError(HTTPError::Kind::transfer, "Out of memory while building request headers");
    transfer.headerList.release();
    transfer.headerList.reset(list);
}

void setHeaders(Transfer& transfer, const HTTPRequest& request)
{
    for (auto& [name, value] : request.headers) {
        if (!isToken(name) || !isFieldValue(value))
            throw HTTPError(HTTPError::Kind::invalidRequest, "Invalid request header field: " + name);
        // "Name;" is curl's spelling of a header sent with an empty value.
        appendHeaderLine(transfer, value.empty() ? name + ";" : name + ": " + value);
    }
    // A waiting "100-continue" round trip only slows every request with a body.
    if (!hasHeader(request.headers, "Expect"))
        appendHeaderLine(transfer, "Expect:");
    setOption(transfer.easy.get(), CURLOPT_HTTPHEADER, transfer.headerList.get());
}

void setMethodAndBody(Transfer& transfer, const HTTPRequest& request)
{
    CURL* easy = transfer.easy.get();
    const std::string& method = request.method;
    if (!isToken(method))
        throw HTTPError(HTTPError::Kind::invalidRequest, "Invalid request method: " + method);
    bool sendsBody = !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD")
        setOption(easy, CURLOPT_NOBODY, 1L);
    if (sendsBody) {
        transfer.requestBody = request.body;
        setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.requestBody.size()));
        setOption(easy, CURLOPT_POSTFIELDS, transfer.requestBody.c_str());
    }
    bool curlPicksMethod = method == "HEAD" || method == "POST" || (method == "GET" && !sendsBody);
    if (!curlPicksMethod)
        setOption(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

void setLimits(CURL* easy, const HTTPRequest& request)
{
    if (request.connectTimeout > 0)
        setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(request.connectTimeout * 1000)));
    if (request.idleTimeout > 0) {
        // Under one byte per second for the whole period counts as idle; curl
        // measures the period in whole seconds.
        setOption(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        setOption(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(request.idleTimeout)));
    }
    if (request.totalTimeout && *request.totalTimeout > 0)
        setOption(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(*request.totalTimeout * 1000)));
    if (request.acceptCompressed)
        setOption(easy, CURLOPT_ACCEPT_ENCODING, "");
    if (request.followRedirects) {
        setOption(easy, CURLOPT_FOLLOWLOCATION, 1L);
        setOption(easy, CURLOPT_MAXREDIRS, maxRedirects);
        setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
}

std::shared_ptr<Transfer> makeTransfer(const HTTPRequest& request, std::shared_ptr<BodyBuffers> buffers)
{
    auto transfer = std::make_shared<Transfer>(std::move(buffers));
    transfer->easy.reset(curl_easy_init());
    if (!transfer->easy)
        throw HTTPError(HTTPError::Kind::transfer, "libcurl could not create a transfer");
    transfer->followRedirects = request.followRedirects;
    if (request.checkUTF8)
        transfer->bodyCheck.emplace();
    CURL* easy = transfer->easy.get();
    setOption(easy, CURLOPT_URL, request.url.text().c_str());
    setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    setOption(easy, CURLOPT_PRIVATE, transfer.get());
    setOption(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    setOption(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    setOption(easy, CURLOPT_HEADERDATA, transfer.get());
    setOption(easy, CURLOPT_WRITEFUNCTION, onBodyData);
    setOption(easy, CURLOPT_WRITEDATA, transfer.get());
    setOption(easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
    setOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    setOption(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    setHeaders(*transfer, request);
    setMethodAndBody(*transfer, request);
    setLimits(easy, request);
    return transfer;
}

// Calls `done` until it says yes or `spinLimit` has passed; whether it did.
// With one processor it asks once: spinning would only keep the thread it
// waits for from running.
template<typename Done>
bool spinBriefly(Done done)
{
    if (!severalProcessors())
        return done();
    auto deadline = std::chrono::steady_clock::now() + spinLimit;
    for (unsigned round = 1;; ++round) {
        if (done())
            return true;
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
}

// Wakes a waiting caller when its stop token fires.
struct WakeOnStop {
    Transfer* transfer;
    void operator()() const { transfer->wake(); }
};

// The worker thread and its multi handle. Shared by the client and by every
// response it handed out, so a response may outlive its client.
class HTTPEngine {
public:
    HTTPEngine()
    {
        ensureCurlInitialised();
        m_multi = curl_multi_init();
        if (!m_multi)
            throw HTTPError(HTTPError::Kind::transfer, "libcurl could not create a transfer group");
        m_worker = std::thread([this] { run(); });
    }

    ~HTTPEngine()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        curl_multi_wakeup(m_multi);
        m_worker.join();
        curl_multi_cleanup(m_multi);
    }

    HTTPEngine(const HTTPEngine&) = delete;
    HTTPEngine& operator=(const HTTPEngine&) = delete;

    void submit(std::shared_ptr<Transfer> transfer) { post(m_added, std::move(transfer)); }
    void abandon(std::shared_ptr<Transfer> transfer) { post(m_abandoned, std::move(transfer)); }
    void resume(std::shared_ptr<Transfer> transfer) { post(m_resumed, std::move(transfer)); }

private:
    using Batch = std::vector<std::shared_ptr<Transfer>>;

    void post(Batch& batch, std::shared_ptr<Transfer> transfer)
    {
        {
            std::lock_guard lock(m_mutex);
            batch.push_back(std::move(transfer));
        }
        curl_multi_wakeup(m_multi);
    }

    void run()
    {
        for (;;) {
            Batch added, abandoned, resumed;
            bool stopping;
            {
                std::lock_guard lock(m_mutex);
                added.swap(m_added);
                abandoned.swap(m_abandoned);
                resumed.swap(m_resumed);
                stopping = m_stopping;
            }
            for (auto& transfer : added)
                start(std::move(transfer));
            for (auto& transfer : abandoned)
                retire(transfer.get());
            // Freed before the next transfers need their room.
            abandoned.clear();
            for (auto& transfer : resumed) {
                if (!m_active.contains(transfer.get()))
                    continue;
                // A transfer that stays paused would keep its reader waiting for ever.
                if (CURLcode code = curl_easy_pause(transfer->easy.get(), CURLPAUSE_CONT); code != CURLE_OK) {
                    transfer->finish(code);
                    retire(transfer.get());
                }
            }
            if (stopping)
                break;
            int running = 0;
            curl_multi_perform(m_multi, &running);
            for (auto& [key, transfer] : m_active)
                transfer->announceBody();
            collectFinished();
            curl_multi_poll(m_multi, nullptr, 0, idlePollMilliseconds, nullptr);
        }
        while (!m_active.empty()) {
            Transfer* transfer = m_active.begin()->first;
            transfer->finish(CURLE_ABORTED_BY_CALLBACK);
            retire(transfer);
        }
    }

    void start(std::shared_ptr<Transfer> transfer)
    {
        CURLMcode code = curl_multi_add_handle(m_multi, transfer->easy.get());
        if (code != CURLM_OK) {
            transfer->finish(CURLE_FAILED_INIT);
            return;
        }
        Transfer* key = transfer.get();
        m_active.emplace(key, std::move(transfer));
    }

    void collectFinished()
    {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            CURLcode result = message->data.result;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (!transfer)
                continue;
            transfer->finish(result);
            retire(transfer);
        }
    }

    // Takes the transfer out of the multi handle (closing its connection when
    // it is unfinished) and frees its curl handles on this thread.
    void retire(Transfer* transfer)
    {
        auto found = m_active.find(transfer);
        if (found == m_active.end())
            return;
        curl_multi_remove_handle(m_multi, transfer->easy.get());
        transfer->easy.reset();
        transfer->headerList.reset();
        m_active.erase(found);
    }

    CURLM* m_multi = nullptr;
    std::mutex m_mutex;
    Batch m_added;
    Batch m_abandoned;
    Batch m_resumed;
    bool m_stopping = false;
    std::unordered_map<Transfer*, std::shared_ptr<Transfer>> m_active; // worker only
    std::thread m_worker;
};

class CurlResponse final : public HTTPResponse {
public:
    CurlResponse(std::shared_ptr<HTTPEngine> engine, std::shared_ptr<Transfer> transfer, std::stop_token token)
        : m_engine(std::move(engine))
        , m_transfer(std::move(transfer))
        , m_token(std::move(token))
    {
        m_wakeOnStop.emplace(m_token, WakeOnStop { m_transfer.get() });
    }

    ~CurlResponse() override
    {
        m_wakeOnStop.reset();
        m_engine->abandon(std::move(m_transfer));
    }

    const HTTPResponseHead& head() const override { return m_transfer->head; }

    bool bodyIsUTF8() const override { return m_bodyIsUTF8; }

    bool readChunk(std::string& out) override
    {
        Transfer& transfer = *m_transfer;
        spinBriefly([&] { return transfer.readable.load(std::memory_order_acquire) || m_token.stop_requested(); });
        std::unique_lock lock(transfer.mutex, std::defer_lock);
        if (!spinBriefly([&] { return lock.try_lock(); }))
            lock.lock();
        transfer.readerWaiting = true;
        transfer.changed.wait(lock, [&] { return !transfer.body.empty() || transfer.finished || m_token.stop_requested(); });
        transfer.readerWaiting = false;
        if (m_token.stop_requested()) {
            lock.unlock();
            m_engine->abandon(m_transfer);
            throw CancellationError();
        }
        if (!transfer.body.empty()) {
            // Swapping hands over the bytes without copying them.
            if (out.empty())
                out.swap(transfer.body);
            else
                out.append(transfer.body);
            transfer.body.clear();
            m_bodyIsUTF8 = transfer.bodyCheck && transfer.bodyCheck->wellFormedSoFar();
            transfer.readable.store(transfer.finished, std::memory_order_relaxed);
            bool resume = std::exchange(transfer.paused, false);
            lock.unlock();
            if (resume)
                m_engine->resume(m_transfer);
            return true;
        }
        if (transfer.failure)
            throw *transfer.failure;
        m_bodyIsUTF8 = transfer.bodyCheck && transfer.bodyCheck->wellFormed();
        // The reader's emptied buffer serves the next transfer.
        if (out.empty())
            transfer.buffers->give(out);
        return false;
    }

private:
    std::shared_ptr<HTTPEngine> m_engine;
    std::shared_ptr<Transfer> m_transfer;
    std::stop_token m_token;
    std::optional<std::stop_callback<WakeOnStop>> m_wakeOnStop;
    bool m_bodyIsUTF8 = false;
};

} // namespace

struct HTTPClient::Impl {
    std::shared_ptr<HTTPEngine> engine = std::make_shared<HTTPEngine>();
    std::shared_ptr<BodyBuffers> bodyBuffers = std::make_shared<BodyBuffers>();
};

HTTPClient::HTTPClient()
    : m_impl(std::make_unique<Impl>())
{
}

HTTPClient::~HTTPClient() = default;

std::unique_ptr<HTTPResponse> HTTPClient::send(const HTTPRequest& request, std::stop_token token)
{
    checkCancellation(token);
    auto transfer = makeTransfer(request, m_impl->bodyBuffers);
    Transfer& state = *transfer;
    std::stop_callback wakeOnStop(token, WakeOnStop { &state });
    m_impl->engine->submit(transfer);
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return state.headComplete || state.finished || token.stop_requested(); });
        if (token.stop_requested()) {
            lock.unlock();
            m_impl->engine->abandon(transfer);
            throw CancellationError();
        }
        if (!state.headComplete)
            throw *state.failure;
    }
    return std::make_unique<CurlResponse>(m_impl->engine, std::move(transfer), std::move(token));
}

std::shared_ptr<HTTPClient> HTTPClient::shared()
{
    static const std::shared_ptr<HTTPClient> client = std::make_shared<HTTPClient>();
    return client;
}

} // namespace zephra

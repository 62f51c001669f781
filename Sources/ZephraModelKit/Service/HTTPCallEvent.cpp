#include "ZephraModelKit/Service/HTTPCallEvent.h"

#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/URL.h"

#include <memory>
#include <mutex>

namespace zephra {

HTTPCallTimer::HTTPCallTimer(std::string path, std::string method)
    : m_path(std::move(path))
    , m_method(std::move(method))
    , m_started(std::chrono::steady_clock::now())
{
}

HTTPCallEvent HTTPCallTimer::record(std::optional<int> status, std::exception_ptr error) const
{
    auto elapsed = std::chrono::steady_clock::now() - m_started;
    double durationMs = std::chrono::duration<double, std::milli>(elapsed).count();
    bool timedOut = false;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const HTTPError& failure) {
            timedOut = failure.kind() == HTTPError::Kind::timeout;
        } catch (...) {
        }
    }
    return HTTPCallEvent::finished({ m_path, m_method, status, durationMs, timedOut });
}

namespace {

struct Slot {
    std::mutex lock;
    std::shared_ptr<const HTTPCallObserver> observer;
};

Slot& slot()
{
    static Slot instance;
    return instance;
}

} // namespace

void HTTPCallMonitor::install(HTTPCallObserver observer)
{
    auto next = observer ? std::make_shared<const HTTPCallObserver>(std::move(observer)) : nullptr;
    std::shared_ptr<const HTTPCallObserver> previous;
    {
        std::lock_guard guard(slot().lock);
        previous = std::exchange(slot().observer, std::move(next));
    }
    // The previous observer goes outside the lock: its captures may post.
}

void HTTPCallMonitor::post(const HTTPCallEvent& event)
{
    std::shared_ptr<const HTTPCallObserver> observer;
    {
        std::lock_guard guard(slot().lock);
        observer = slot().observer;
    }
    if (observer)
        (*observer)(event);
}

std::string reportedPath(const std::string& urlPath)
{
    std::string path = percentDecode(urlPath).value_or(urlPath);
    return path.empty() ? "/" : path;
}

} // namespace zephra

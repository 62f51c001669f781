#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

// Every attempt of a call to the maker's service is timed and described by one
// event; a call refused even after a forced token refresh adds a session-ended
// event. Events go to one process-wide observer slot, which the crash and hang
// reporter fills; without an observer they are dropped.
namespace zephra {

struct HTTPCallRecord {
    std::string path; // route template path where there is one, so ids never appear
    std::string method;
    std::optional<int> status; // absent when no HTTP response arrived
    double durationMs = 0;
    bool timedOut = false; // the exchange failed with the HTTP client's time-out

    bool operator==(const HTTPCallRecord&) const = default;
};

struct HTTPCallEvent {
    struct Finished {
        HTTPCallRecord record;
        bool operator==(const Finished&) const = default;
    };
    struct SessionEnded {
        std::string path;
        bool operator==(const SessionEnded&) const = default;
    };
    std::variant<Finished, SessionEnded> value;

    static HTTPCallEvent finished(HTTPCallRecord record) { return { Finished { std::move(record) } }; }
    static HTTPCallEvent sessionEnded(std::string path) { return { SessionEnded { std::move(path) } }; }
    template<typename T>
    const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const HTTPCallEvent&) const = default;
};

// Called on the posting thread; must be safe from any thread and quick.
using HTTPCallObserver = std::function<void(const HTTPCallEvent&)>;

// Times one exchange from its creation.
class HTTPCallTimer {
public:
    HTTPCallTimer(std::string path, std::string method);
    // `error` is the exchange's failure, if any; only the HTTP client's
    // time-out marks the record as timed out.
    HTTPCallEvent record(std::optional<int> status, std::exception_ptr error = nullptr) const;

    const std::string& path() const { return m_path; }
    const std::string& method() const { return m_method; }

private:
    std::string m_path;
    std::string m_method;
    std::chrono::steady_clock::time_point m_started;
};

// The process-wide observer slot.
namespace HTTPCallMonitor {
// Replaces the observer; an empty function clears it.
void install(HTTPCallObserver observer);
// Hands the event to the installed observer, outside the slot's lock, so an
// observer may itself install or post.
void post(const HTTPCallEvent& event);
} // namespace HTTPCallMonitor

// The reported path of a URL's path text: percent-decoded, "/" when empty.
std::string reportedPath(const std::string& urlPath);

} // namespace zephra

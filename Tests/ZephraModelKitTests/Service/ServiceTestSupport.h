#pragma once

#include "Peers/ZephraServiceStandIn.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Service/HTTPCallEvent.h"
#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra::testing {

// A token provider that hands out "token-1", and "token-2" once asked to
// refresh; it records each request's force-refresh flag. `failRefresh` makes
// the refresh fail as a locked keyring would.
class TokenSource {
public:
    std::function<void()> failure; // thrown from every request when set
    bool failRefresh = false;

    AccessTokenProvider provider()
    {
        return [this](bool forceRefresh, std::stop_token) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(forceRefresh);
            if (failure)
                failure();
            if (forceRefresh) {
                if (failRefresh)
                    throw std::runtime_error("the keyring is locked");
                m_refreshed = true;
            }
            return std::string(m_refreshed ? "token-2" : "token-1");
        };
    }
    std::vector<bool> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<bool> m_requests;
    bool m_refreshed = false;
};

// Collects call events from any thread.
class EventLog {
public:
    HTTPCallObserver observer()
    {
        return [this](const HTTPCallEvent& event) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        };
    }
    std::vector<HTTPCallEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<HTTPCallRecord> records() const
    {
        std::vector<HTTPCallRecord> out;
        for (auto& event : events()) {
            if (auto finished = event.as<HTTPCallEvent::Finished>())
                out.push_back(finished->record);
        }
        return out;
    }
    std::vector<std::optional<int>> statuses() const
    {
        std::vector<std::optional<int>> out;
        for (auto& event : events()) {
            if (auto finished = event.as<HTTPCallEvent::Finished>())
                out.push_back(finished->record.status);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HTTPCallEvent> m_events;
};

// Installs an observer on the process-wide monitor for the test's length.
class MonitorCapture {
public:
    MonitorCapture() { HTTPCallMonitor::install(log.observer()); }
    ~MonitorCapture() { HTTPCallMonitor::install(nullptr); }
    EventLog log;
};

inline ServiceAccess accessTo(const ZephraServiceStandIn& service, TokenSource& tokens)
{
    return { *URL::parse(service.baseURL()), tokens.provider(), std::make_shared<HTTPClient>() };
}

// The error a call threw, as a ProviderError; fails the test otherwise.
template<typename Call>
ProviderError providerErrorOf(Call&& call)
{
    try {
        call();
    } catch (const ProviderError& error) {
        return error;
    } catch (const std::exception& error) {
        ADD_FAILURE() << "threw another error: " << error.what();
        return ProviderError::network("another error");
    }
    ADD_FAILURE() << "did not throw";
    return ProviderError::network("no error");
}

} // namespace zephra::testing

#pragma once

#include "Peers/AccountSiteStandIn.h"
#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraAppKit/Account/ServiceConfig.h"
#include "ZephraCodeKit/MCP/PKCE.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <functional>
#include <memory>
#include <string>

namespace zephra {

inline void PrintTo(const AccountError& error, std::ostream* out) { *out << "AccountError(" << error.description() << ")"; }

} // namespace zephra

namespace zephra::testing {

// A clock the test moves by hand; safe to read from any thread.
class ManualClock {
public:
    ManualClock()
        : m_seconds(Date::now().secondsSinceReferenceDate())
    {
    }
    Date now() const { return Date::fromSecondsSinceReferenceDate(m_seconds.load()); }
    // Takes negative values too, which move time back.
    void advance(double seconds) { m_seconds.store(m_seconds.load() + seconds); }
    Clock clock() const
    {
        // Captures this, so the ManualClock must outlive every Clock made here.
        return [this] { return now(); };
    }

private:
    std::atomic<double> m_seconds;
};

inline std::unique_ptr<AccountSiteStandIn> makeSite()
{
    // The site checks PKCE challenges with the same function the client uses.
    return std::make_unique<AccountSiteStandIn>([](std::string_view verifier) { return PKCE::challenge(verifier); });
}

inline ServiceConfig configOf(const AccountSiteStandIn& site)
{
    auto base = URL::parse(site.baseURL());
    return ServiceConfig { *base, *base, std::string(AccountSiteStandIn::publishableKey), "api/v1/agent" };
}

// The AccountError a call throws; absent when it throws nothing (or another type).
template<typename Call>
std::optional<AccountError> accountErrorOf(Call call)
{
    try {
        call();
    } catch (const AccountError& error) {
        return error;
    } catch (...) {
        // Any other exception is swallowed and reads as no AccountError.
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace zephra::testing

#pragma once

#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// Credit counters as the service gives them: nothing checks that they add up,
// and negative values are kept.
struct CreditBalance {
    std::int64_t used = 0;
    std::int64_t limit = 0;
    std::int64_t available = 0;
    std::optional<std::string> renewsOn; // as the service writes it
    bool unlimited = false;

    // available / limit, clamped to [0, 1]; 0 without a positive limit.
    double fractionLeft() const;
    // A limited balance with less than a tenth left.
    bool isLow() const;

    bool operator==(const CreditBalance&) const = default;
};

struct AccountSummary {
    struct Plan {
        std::string code;
        std::string name;
        bool operator==(const Plan&) const = default;
    };
    // One usage meter, identified by its category.
    struct UsageLine {
        std::string category;
        std::string label;
        std::int64_t used = 0;
        std::int64_t limit = 0;
        std::int64_t available = 0;

        const std::string& id() const { return category; }
        double fractionLeft() const;
        bool operator==(const UsageLine&) const = default;
    };

    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<Plan> plan;
    bool inGuarantee = false;
    std::optional<std::string> renewsOn;
    bool unlimited = false;
    std::vector<UsageLine> usage;
    std::optional<std::string> billingAlert;

    bool operator==(const AccountSummary&) const = default;
};

namespace ZephraAccount {
// GET "api/v1/agent/account". A body that is not JSON fails with
// ProviderError::invalidResponse("the account is missing").
AccountSummary fetch(const ServiceAccess& access, std::stop_token token = {});
AccountSummary decode(std::string_view body);
} // namespace ZephraAccount

namespace ZephraUsage {
// GET "api/v1/agent/usage". A body that is not JSON fails with
// ProviderError::invalidResponse("the balance is missing").
CreditBalance fetch(const ServiceAccess& access, std::stop_token token = {});
CreditBalance decode(std::string_view body);
} // namespace ZephraUsage

} // namespace zephra

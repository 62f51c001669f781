#include "ZephraModelKit/Service/ZephraAccount.h"

#include "ZephraModelKit/Service/ServiceReply.h"

#include <algorithm>

namespace zephra {

namespace reply = servicereply;

namespace {

double fraction(std::int64_t available, std::int64_t limit)
{
    if (limit <= 0)
        return 0;
    double quotient = static_cast<double>(available) / static_cast<double>(limit);
    return std::clamp(quotient, 0.0, 1.0);
}

} // namespace

double CreditBalance::fractionLeft() const
{
    return fraction(available, limit);
}

bool CreditBalance::isLow() const
{
    if (unlimited || limit <= 0)
        return false;
    return fractionLeft() < 0.1;
}

double AccountSummary::UsageLine::fractionLeft() const
{
    return fraction(available, limit);
}

AccountSummary ZephraAccount::fetch(const ServiceAccess& access, std::stop_token token)
{
    return decode(ZephraModels::authorizedGET("api/v1/agent/account", access, HTTPCallMonitor::post, std::move(token)));
}

AccountSummary ZephraAccount::decode(std::string_view body)
{
    auto value = reply::parse(body);
    if (!value)
        throw ProviderError::invalidResponse("the account is missing");
    AccountSummary summary;
    summary.email = reply::string(*value, "email");
    summary.name = reply::string(*value, "name");
    if (const JSONValue* plan = reply::object(*value, "plan")) {
        if (auto code = reply::string(*plan, "code"))
            summary.plan = AccountSummary::Plan { *code, reply::string(*plan, "name").value_or(*code) };
    }
    summary.inGuarantee = reply::boolean(*value, "inGuarantee").value_or(false);
    summary.renewsOn = reply::string(*value, "renewsOn");
    summary.unlimited = reply::boolean(*value, "unlimited").value_or(false);
    if (const JSONValue::Array* usage = reply::array(*value, "usage")) {
        for (const JSONValue& element : *usage) {
            auto category = reply::string(element, "category");
            if (!category)
                continue;
            summary.usage.push_back({ *category, reply::string(element, "label").value_or(*category),
                reply::integer(element, "used").value_or(0), reply::integer(element, "limit").value_or(0),
                reply::integer(element, "available").value_or(0) });
        }
    }
    if (const JSONValue* alert = reply::object(*value, "billingAlert"))
        summary.billingAlert = reply::string(*alert, "text");
    return summary;
}

CreditBalance ZephraUsage::fetch(const ServiceAccess& access, std::stop_token token)
{
    return decode(ZephraModels::authorizedGET("api/v1/agent/usage", access, HTTPCallMonitor::post, std::move(token)));
}

CreditBalance ZephraUsage::decode(std::string_view body)
{
    auto value = reply::parse(body);
    if (!value)
        throw ProviderError::invalidResponse("the balance is missing");
    CreditBalance balance;
    if (const JSONValue* credits = value->find("credits")) {
        balance.used = reply::integer(*credits, "used").value_or(0);
        balance.limit = reply::integer(*credits, "limit").value_or(0);
        balance.available = reply::integer(*credits, "available").value_or(0);
    }
    balance.renewsOn = reply::string(*value, "renewsOn");
    balance.unlimited = reply::boolean(*value, "unlimited").value_or(false);
    return balance;
}

} // namespace zephra

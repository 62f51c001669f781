/*
 * Calls the credit-pack endpoints of the service and turns their JSON replies into the types of
 * ZephraCredits.h. Every public call goes through the private call. It fills a ServiceRequest with
 * the instance's observer, sends it on the authorised road with or without a JSON body, and parses
 * the reply. decodeOffer and decodeCheckout are static, so a reply can be read without a request.
 * Text forms of the payment method and order status are mapped both ways, and an unknown text
 * yields nullopt.
 */
#include "ZephraModelKit/Service/ZephraCredits.h"

#include "ZephraModelKit/Service/ServiceReply.h"

namespace zephra {

namespace reply = servicereply;

std::string_view toText(CreditPaymentMethod method)
{
    // Any value other than pix reads as "card".
    return method == CreditPaymentMethod::pix ? "pix" : "card";
}

std::optional<CreditPaymentMethod> creditPaymentMethodFromText(std::string_view text)
{
    if (text == "pix")
        return CreditPaymentMethod::pix;
    if (text == "card")
        return CreditPaymentMethod::card;
    return std::nullopt;
}

namespace {

// One table serves both directions of the status mapping, so a new status needs only one new row
// here.
constexpr std::pair<CreditOrderStatus, std::string_view> orderStatusNames[] = {
    { CreditOrderStatus::pending, "pending" },
    { CreditOrderStatus::paid, "paid" },
    { CreditOrderStatus::failed, "failed" },
    { CreditOrderStatus::canceled, "canceled" },
    { CreditOrderStatus::expired, "expired" },
    { CreditOrderStatus::refunded, "refunded" },
};

// Only ASCII letters, digits and "-" pass, and an empty id fails. This keeps characters such as
// "/", "?" or "." out of the path that status builds.
bool isValidOrderID(std::string_view id)
{
    if (id.empty())
        return false;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string_view toText(CreditOrderStatus status)
{
    for (auto& [value, name] : orderStatusNames) {
        if (value == status)
            return name;
    }
    // A value missing from the table reads as "pending".
    return "pending";
}

std::optional<CreditOrderStatus> creditOrderStatusFromText(std::string_view text)
{
    for (auto& [value, name] : orderStatusNames) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

ZephraCredits::ZephraCredits(URL baseURL, AccessTokenProvider accessToken, std::shared_ptr<HTTPClient> session,
    HTTPCallObserver observe)
    : baseURL(std::move(baseURL))
    , accessToken(std::move(accessToken))
    , session(session ? std::move(session) : HTTPClient::shared())
    , observe(std::move(observe))
{
}

JSONValue ZephraCredits::call(std::string path, std::optional<std::string> route, std::optional<JSONValue> body,
    std::stop_token token) const
{
    ServiceRequest request;
    request.path = std::move(path);
    request.route = std::move(route);
    request.observe = observe;
    ServiceAccess access { baseURL, accessToken, session };
    // With a body, the JSON is encoded before any token is asked for.
    std::string bytes = body ? ZephraModels::authorizedRequest(request, *body, access, std::move(token))
                             : ZephraModels::authorizedRequest(request, access, std::move(token));
    // A 2xx reply that is not JSON fails here, before any decoder sees it.
    auto value = reply::parse(bytes);
    if (!value)
        throw ProviderError::invalidResponse("not JSON");
    return *value;
}

CreditOffer ZephraCredits::offer(std::stop_token token) const
{
    return decodeOffer(call("api/v1/agent/credits", std::nullopt, std::nullopt, std::move(token)));
}

CreditOffer ZephraCredits::decodeOffer(const JSONValue& value)
{
    CreditOffer offer;
    // Without a "balance" object, every counter stays 0 and unlimited stays false.
    if (const JSONValue* balance = value.find("balance")) {
        offer.balance.limit = reply::integer(*balance, "limit").value_or(0);
        offer.balance.available = reply::integer(*balance, "available").value_or(0);
        // Counters near the ends of the 64-bit range must not overflow: a
        // difference that does not fit counts as nothing used.
        std::int64_t used = 0;
        // used is derived, never read. Example: limit 100 and available 30 give 70. Available 120
        // gives -20, which is not above 0, so used stays 0.
        if (!__builtin_sub_overflow(offer.balance.limit, offer.balance.available, &used) && used > 0)
            offer.balance.used = used;
        offer.balance.renewsOn = reply::string(*balance, "renewsOn");
        offer.balance.unlimited = reply::boolean(*balance, "unlimited").value_or(false);
    }
    if (const JSONValue::Array* packs = reply::array(value, "packs")) {
        for (const JSONValue& element : *packs) {
            auto code = reply::string(element, "code");
            auto apple = reply::string(element, "appleProductId");
            // A pack without code or appleProductId is skipped rather than failing the offer, so
            // one bad element does not lose the others.
            if (!code || !apple)
                continue;
            double credits = reply::number(element, "credits").value_or(0);
            // label falls back to the code and category to "credit". A missing "units" becomes
            // credits in the CreditPack constructor.
            offer.packs.emplace_back(*code, reply::string(element, "label").value_or(*code), credits,
                reply::integer(element, "priceCents").value_or(0), *apple,
                reply::string(element, "category").value_or("credit"), reply::number(element, "units"));
        }
    }
    offer.canBuy = reply::boolean(value, "canBuy").value_or(false);
    offer.reason = reply::string(value, "reason");
    if (auto token = reply::string(value, "appAccountToken"))
        offer.appAccountToken = UUID::parse(*token);
    return offer;
}

CreditCheckout ZephraCredits::checkout(std::string_view pack, CreditPaymentMethod method, std::stop_token token) const
{
    JSONValue body = JSONValue::object({ { "pack", pack }, { "method", toText(method) } });
    return decodeCheckout(call("api/v1/agent/credits/checkout", std::nullopt, body, std::move(token)));
}

CreditCheckout ZephraCredits::decodeCheckout(const JSONValue& value)
{
    auto order = reply::string(value, "orderId");
    auto text = reply::string(value, "url");
    auto url = text ? URL::parse(*text) : std::nullopt;
    // A URL that does not parse or is not https counts as a missing checkout, so every
    // CreditCheckout that is returned has an https url.
    if (!order || !url || url->scheme() != "https")
        throw ProviderError::invalidResponse("the checkout is missing");
    std::optional<Date> expiresAt;
    if (auto expiry = reply::string(value, "expiresAt")) {
        // A timestamp with fractional seconds is tried first, then one without. A text matching
        // neither leaves expiresAt empty rather than failing the checkout.
        expiresAt = parseISO8601(*expiry, ISO8601Fraction::required);
        if (!expiresAt)
            expiresAt = parseISO8601(*expiry, ISO8601Fraction::forbidden);
    }
    return { *order, *url, expiresAt };
}

CreditOrderStatus ZephraCredits::status(std::string_view order, std::stop_token token) const
{
    // The id is checked before any token is asked for and before any request.
    if (!isValidOrderID(order))
        throw ProviderError::invalidResponse("invalid order id");
    // The observer is given the route template instead of the real path, so every order id is
    // reported under one path.
    JSONValue value = call("api/v1/agent/credits/orders/" + std::string(order), "api/v1/agent/credits/orders/:id",
        std::nullopt, std::move(token));
    auto text = reply::string(value, "status");
    auto status = text ? creditOrderStatusFromText(*text) : std::nullopt;
    // A missing status and a text outside the table fail the same way.
    if (!status)
        throw ProviderError::invalidResponse("the order status is missing");
    return *status;
}

AppleCreditGrant ZephraCredits::redeemApple(std::string_view signedTransaction, std::stop_token token) const
{
    JSONValue value = call("api/v1/agent/credits/apple", std::nullopt,
        JSONValue::object({ { "signedTransaction", signedTransaction } }), std::move(token));
    auto order = reply::string(value, "orderId");
    if (!order)
        throw ProviderError::invalidResponse("the grant is missing");
    // Only orderId is required; credits default to 0 and alreadyGranted to false.
    return { *order, reply::number(value, "credits").value_or(0), reply::boolean(value, "alreadyGranted").value_or(false),
        reply::string(value, "label") };
}

} // namespace zephra

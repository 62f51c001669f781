/*
 * Declares the value types of buying credit packs and the ZephraCredits client that fetches them.
 * An offer carries the current balance and the packs on sale. A checkout starts an order, and
 * status then asks for that order by id. redeemApple sends a signed transaction and returns the
 * grant. Each value type compares field by field.
 */
#pragma once

#include "ZephraModelKit/Service/ZephraAccount.h"
#include "ZephraModelKit/Service/ZephraAuthorizedCall.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/UUID.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// One pack on sale, identified by its code.
struct CreditPack {
    // units falls back to credits, so a 500-credit pack without units has units 500.
    CreditPack(std::string code, std::string label, double credits, std::int64_t priceCents, std::string appleProductID,
        std::string category, std::optional<double> units = std::nullopt)
        : code(std::move(code))
        , label(std::move(label))
        , credits(credits)
        , priceCents(priceCents)
        , appleProductID(std::move(appleProductID))
        , category(std::move(category))
        , units(units.value_or(credits))
    {
    }

    // The code is the pack's identity.
    const std::string& id() const { return code; }

    std::string code;
    std::string label;
    double credits = 0;
    std::int64_t priceCents = 0;
    std::string appleProductID;
    std::string category;
    double units = 0;

    bool operator==(const CreditPack&) const = default;
};

struct CreditOffer {
    CreditBalance balance;
    std::vector<CreditPack> packs;
    // False when the reply has no canBuy.
    bool canBuy = false;
    // "pack_in_guarantee", "no_plan" or another code of the service.
    std::optional<std::string> reason;
    // Read from the reply's appAccountToken text through UUID::parse; absent when the reply has no
    // such text.
    std::optional<UUID> appAccountToken;

    bool operator==(const CreditOffer&) const = default;
};

enum class CreditPaymentMethod { pix, card };
std::string_view toText(CreditPaymentMethod method);
std::optional<CreditPaymentMethod> creditPaymentMethodFromText(std::string_view text);

struct CreditCheckout {
    std::string orderID;
    URL url; // the payment page, always https
    // Empty when the reply has no expiry, or its text matches neither ISO 8601 form that is tried.
    std::optional<Date> expiresAt;

    bool operator==(const CreditCheckout&) const = default;
};

enum class CreditOrderStatus { pending, paid, failed, canceled, expired, refunded };
std::string_view toText(CreditOrderStatus status);
std::optional<CreditOrderStatus> creditOrderStatusFromText(std::string_view text);

struct AppleCreditGrant {
    std::string orderID;
    double credits = 0;
    // Read from the reply's "alreadyGranted"; false when absent.
    bool alreadyGranted = false;
    std::optional<std::string> label;

    bool operator==(const AppleCreditGrant&) const = default;
};

// The service side of buying credit packs.
class ZephraCredits {
public:
    // A null session falls back to HTTPClient::shared().
    ZephraCredits(URL baseURL, AccessTokenProvider accessToken, std::shared_ptr<HTTPClient> session,
        HTTPCallObserver observe = HTTPCallMonitor::post);

    CreditOffer offer(std::stop_token token = {}) const;
    CreditCheckout checkout(std::string_view pack, CreditPaymentMethod method, std::stop_token token = {}) const;
    // The order id is checked (ASCII letters, digits and "-") before any request.
    CreditOrderStatus status(std::string_view order, std::stop_token token = {}) const;
    // Sends the signed transaction as it is given. Only orderId is required in the reply.
    AppleCreditGrant redeemApple(std::string_view signedTransaction, std::stop_token token = {}) const;

    // Readers of the replies; throw ProviderError::invalidResponse.
    static CreditOffer decodeOffer(const JSONValue& value);
    static CreditCheckout decodeCheckout(const JSONValue& value);

    // Public fields; each call reads them afresh, so a change takes effect on the next request.
    URL baseURL;
    AccessTokenProvider accessToken;
    std::shared_ptr<HTTPClient> session;
    HTTPCallObserver observe;

private:
    // route, when given, is reported to the observer instead of path. A body makes the request a
    // JSON POST.
    JSONValue call(std::string path, std::optional<std::string> route, std::optional<JSONValue> body,
        std::stop_token token) const;
};

} // namespace zephra

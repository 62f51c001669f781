/*
 * Drives the purchase of a credit pack: `load` fetches the offer and balance, `start` asks for a
 * checkout for the chosen pack and payment method and opens its page, and `watch` polls that
 * order's status with pauses until it ends. Every blocking service call goes through `offThread`,
 * which runs it on a thread of `m_scope` and posts the result back to the GUI thread. Only there
 * is state changed, and each setter emits its signal only when the value really differs. The poll
 * chain is tied to the order id held in `m_paying`, so clearing or replacing the checkout ends the
 * chain at its next check.
 */
#include "ZephraAppKit/Account/CreditPurchaseModel.h"

#include "ZephraAppKit/Account/AccountError.h"
#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/ProviderError.h"
#include "ZephraModelKit/Support/Cancellation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zephra {

namespace {

// Rethrows the stored exception only to test its type; true just for `CancellationError`.
bool isCancellation(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A status request that failed because nobody is signed in any more: asking
// again cannot help.
bool meansSignedOut(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AccessTokenError&) {
        return true;
    } catch (const AccountError& error) {
        // Other account error kinds count as passing trouble, so the poll carries on after a
        // pause.
        return error.kind() == AccountError::Kind::notSignedIn;
    } catch (const ProviderError& error) {
        return error.isSessionEnded();
    } catch (...) {
        return false;
    }
}

} // namespace

// The predicate is always false, so the wait returns only after `defaultPauseSeconds` (2 s) or as
// soon as the token's stop is requested. Nothing else ever notifies the local condition variable.
CreditPurchaseModel::Pause CreditPurchaseModel::defaultPause()
{
    return [](std::stop_token token) {
        std::mutex lock;
        std::condition_variable_any woken;
        std::unique_lock held(lock);
        woken.wait_for(held, token, std::chrono::duration<double>(defaultPauseSeconds), [] { return false; });
    };
}

// An empty pause, opener or clock is replaced by its default, so a caller may pass `{}` for any of
// them. `onPaid` may stay empty and is checked before each call.
CreditPurchaseModel::CreditPurchaseModel(std::shared_ptr<CreditCheckoutService> service, Pause pause, Done onPaid,
    Opener opener, Clock now, QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_pause(pause ? std::move(pause) : defaultPause())
    , m_onPaid(std::move(onPaid))
    , m_opener(opener ? std::move(opener) : Opener([](const URL& url) { HostTools::openInBrowser(url); }))
    , m_now(now ? std::move(now) : defaultClock())
{
}

// The stop is requested before the wait so that pauses and requests watching the token return
// early instead of running out their time. Workers that see the stop post nothing back.
CreditPurchaseModel::~CreditPurchaseModel()
{
    m_scope.requestStop();
    m_scope.wait();
}

// `work` runs on a scope thread and either returns a value or throws. `then` later gets both on
// the GUI thread: a value with no failure, or an empty optional with the exception.
template<typename Work, typename Then>
void CreditPurchaseModel::offThread(Work work, Then then)
{
    m_scope.spawn([this, work = std::move(work), then = std::move(then)](std::stop_token token) mutable {
        using Result = decltype(work(token));
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
            result.emplace(work(token));
        } catch (...) {
            failure = std::current_exception();
        }
        // In both of these cases `then` never runs, so the `done` it carries is not called either.
        if (token.stop_requested() || (failure && isCancellation(failure)))
            return; // the window closed
        postQueued(this, [then = std::move(then), result = std::move(result), failure]() mutable {
            then(std::move(result), failure);
        });
    });
}

// Maps the service's reason code to text for the view. A missing or unknown code gets the generic
// message.
std::string CreditPurchaseModel::describeReason(const std::optional<std::string>& reason)
{
    if (reason == "pack_in_guarantee")
        return "Pacotes ficam disponíveis depois da garantia de 7 dias.";
    if (reason == "no_plan")
        return "Assine um plano para comprar créditos.";
    return "Não dá para comprar créditos agora.";
}

// An API error with a non-empty message shows the service's own text. Any other provider error
// shows its user message, and a throw that is not a `std::exception` gets a fixed text.
std::string CreditPurchaseModel::describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ProviderError& failure) {
        if (failure.kind() == ProviderError::Kind::api && !failure.message().empty())
            return failure.message();
        return failure.userMessage();
    } catch (const AccountError& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Erro desconhecido.";
    }
}

// On failure the previous packs and balance stay as they were and only the error is set. A success
// clears any earlier error. `done` runs after loading is switched off.
void CreditPurchaseModel::load(Done done)
{
    setLoading(true);
    offThread([service = m_service](std::stop_token token) { return service->offer(token); },
        [this, done = std::move(done)](std::optional<CreditOffer> offer, std::exception_ptr failure) {
            if (failure) {
                setErrorMessage(describe(failure));
            } else {
                setPacks(offer->packs);
                setBalance(offer->balance);
                m_canBuy = offer->canBuy;
                // A reason text exists only when buying is refused. For example, `canBuy` false
                // with reason "no_plan" gives the text asking the user to subscribe to a plan.
                setUnavailableReason(offer->canBuy ? std::nullopt : std::optional(describeReason(offer->reason)));
                setErrorMessage(std::nullopt);
            }
            setLoading(false);
            if (done)
                done();
        });
}

void CreditPurchaseModel::start(const CreditPack& pack, Done done)
{
    // A call is a no-op that still calls `done` while a checkout is being started or is open, or
    // while the last offer refused buying. `m_canBuy` is false until a `load` succeeds, so `start`
    // before `load` does nothing.
    if (m_starting || m_paying || !m_canBuy) {
        if (done)
            done();
        return;
    }
    setStarting(pack.code);
    setDone(std::nullopt);
    setErrorMessage(std::nullopt);
    // The method is captured by value now, so changing it while the request runs does not affect
    // this checkout.
    offThread(
        [service = m_service, code = pack.code, method = m_method](
            std::stop_token token) { return service->checkout(code, method, token); },
        [this, pack, done = std::move(done)](std::optional<CreditCheckout> checkout, std::exception_ptr failure) {
            if (failure) {
                setErrorMessage(describe(failure));
            } else {
                // The pack is kept for the label in the paid message. The checkout is set before
                // the page opens, so the view already shows it.
                m_payingPack = pack;
                setPaying(*checkout);
                m_opener(checkout->url);
            }
            setStarting(std::nullopt);
            if (done)
                done();
        });
}

// Takes the first pack whose code matches. An unknown code is ignored without calling anything.
void CreditPurchaseModel::startPack(const QString& code)
{
    for (const auto& pack : m_packs) {
        if (QString::fromStdString(pack.code) == code)
            return start(pack);
    }
}

void CreditPurchaseModel::watch(Done done)
{
    if (!m_paying) {
        if (done)
            done();
        return;
    }
    // The order id is passed along so each step can tell whether this checkout is still the open
    // one.
    poll(m_paying->orderID, std::move(done));
}

bool CreditPurchaseModel::hasExpired() const
{
    // A checkout without `expiresAt` never counts as expired here.
    return m_paying && m_paying->expiresAt && m_now() >= *m_paying->expiresAt;
}

// With no error, any message already shown stays, as in the signed-out case. `done` is called
// here, once.
void CreditPurchaseModel::end(std::optional<std::string> error, Done& done)
{
    setPaying(std::nullopt);
    if (error)
        setErrorMessage(std::move(error));
    if (done)
        done();
}

void CreditPurchaseModel::poll(std::string order, Done done)
{
    // `isCurrent` is checked before each request and again when its answer arrives. A `cancel`,
    // `signedOut` or newer checkout in between ends the chain, calling `done`.
    if (!isCurrent(order)) {
        if (done)
            done();
        return;
    }
    // Past its time the checkout cannot be paid any more.
    if (hasExpired())
        return end("O prazo para pagar acabou. Escolha o pacote de novo.", done);
    offThread([service = m_service, order](std::stop_token token) { return service->status(order, token); },
        [this, order, done = std::move(done)](
            std::optional<CreditOrderStatus> status, std::exception_ptr failure) mutable {
            if (!isCurrent(order)) {
                if (done)
                    done();
                return;
            }
            if (failure) {
                // Failures other than a signed-out one show nothing and are simply retried after a
                // pause.
                if (meansSignedOut(failure))
                    return end(std::nullopt, done);
                return pauseThenPoll(order, std::move(done));
            }
            switch (*status) {
            case CreditOrderStatus::pending:
                return pauseThenPoll(order, std::move(done));
            // Clears the checkout, reports success and reloads the offer for the new balance.
            // `done` is handed on to `load`, so the caller's callback runs after the reload.
            case CreditOrderStatus::paid: {
                setPaying(std::nullopt);
                // With a pack labelled "P" the text reads "Pronto: P na sua conta."; without a
                // stored pack the fallback "o pacote" is used.
                setDone("Pronto: " + (m_payingPack ? m_payingPack->label : std::string("o pacote")) + " na sua conta.");
                if (m_onPaid)
                    m_onPaid();
                return load(std::move(done));
            }
            case CreditOrderStatus::expired:
                return end("O prazo para pagar acabou. Escolha o pacote de novo.", done);
            case CreditOrderStatus::failed:
            case CreditOrderStatus::canceled:
            case CreditOrderStatus::refunded:
                return end("O pagamento não foi concluído. Escolha o pacote de novo.", done);
            }
        });
}

// The work returns a dummy `true` because `offThread` keeps the result in a `std::optional`, which
// cannot hold `void`. Any failure of the pause is ignored, and `poll` always runs again to recheck
// currency and expiry.
void CreditPurchaseModel::pauseThenPoll(std::string order, Done done)
{
    offThread(
        [pause = m_pause](std::stop_token token) {
            pause(token);
            return true;
        },
        [this, order, done = std::move(done)](std::optional<bool>, std::exception_ptr) mutable {
            poll(order, std::move(done));
        });
}

// Clearing `m_paying` makes any poll in flight see its order as no longer current and stop.
void CreditPurchaseModel::cancel()
{
    setPaying(std::nullopt);
    m_payingPack.reset();
}

void CreditPurchaseModel::signedOut() { cancel(); }

// MARK: - Observed values

void CreditPurchaseModel::setMethod(CreditPaymentMethod method)
{
    // Each setter in this file assigns through `assignChanged` and emits its signal only when the
    // stored value changed.
    if (assignChanged(m_method, method))
        emit methodChanged();
}

QString CreditPurchaseModel::methodText() const
{
    // The text comes with an explicit length, so it is converted with that length rather than
    // relying on a terminating null.
    auto text = toText(m_method);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void CreditPurchaseModel::setMethodText(const QString& method)
{
    // Text that does not parse as a method is ignored, and the method stays as it was.
    if (auto parsed = creditPaymentMethodFromText(method.toStdString()))
        setMethod(*parsed);
}

QVariantList CreditPurchaseModel::packsList() const
{
    QVariantList rows;
    for (const auto& pack : m_packs) {
        // Price and balance values are wrapped as `qint64` so the view receives the full 64-bit
        // value.
        rows.append(QVariantMap { { "code", QString::fromStdString(pack.code) },
            { "label", QString::fromStdString(pack.label) }, { "credits", pack.credits },
            { "priceCents", QVariant::fromValue<qint64>(pack.priceCents) } });
    }
    return rows;
}

QVariantMap CreditPurchaseModel::balanceMap() const
{
    // The view gets an empty map while no balance is known.
    if (!m_balance)
        return {};
    return { { "available", QVariant::fromValue<qint64>(m_balance->available) },
        { "limit", QVariant::fromValue<qint64>(m_balance->limit) }, { "unlimited", m_balance->unlimited } };
}

QVariantMap CreditPurchaseModel::payingMap() const
{
    // The view gets an empty map while no checkout is open.
    if (!m_paying)
        return {};
    return { { "orderID", QString::fromStdString(m_paying->orderID) },
        { "url", QString::fromStdString(m_paying->url.text()) } };
}

void CreditPurchaseModel::setPacks(std::vector<CreditPack> packs)
{
    if (assignChanged(m_packs, std::move(packs)))
        emit packsChanged();
}

void CreditPurchaseModel::setBalance(std::optional<CreditBalance> balance)
{
    if (assignChanged(m_balance, std::move(balance)))
        emit balanceChanged();
}

void CreditPurchaseModel::setUnavailableReason(std::optional<std::string> reason)
{
    if (assignChanged(m_unavailableReason, std::move(reason)))
        emit unavailableReasonChanged();
}

void CreditPurchaseModel::setPaying(std::optional<CreditCheckout> paying)
{
    if (assignChanged(m_paying, std::move(paying)))
        emit payingChanged();
}

void CreditPurchaseModel::setStarting(std::optional<std::string> starting)
{
    if (assignChanged(m_starting, std::move(starting)))
        emit startingChanged();
}

void CreditPurchaseModel::setLoading(bool loading)
{
    if (assignChanged(m_isLoading, loading))
        emit isLoadingChanged();
}

void CreditPurchaseModel::setDone(std::optional<std::string> done)
{
    if (assignChanged(m_done, std::move(done)))
        emit doneChanged();
}

void CreditPurchaseModel::setErrorMessage(std::optional<std::string> message)
{
    if (assignChanged(m_errorMessage, std::move(message)))
        emit errorMessageChanged();
}

} // namespace zephra

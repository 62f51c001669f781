#pragma once

#include "ZephraModelKit/Service/ZephraCredits.h"
#include "ZephraModelKit/Support/Dates.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// The service side of buying credit packs. Calls block; any thread.
class CreditCheckoutService {
public:
    virtual ~CreditCheckoutService() = default;
    virtual CreditOffer offer(std::stop_token token) = 0;
    virtual CreditCheckout checkout(const std::string& pack, CreditPaymentMethod method, std::stop_token token) = 0;
    virtual CreditOrderStatus status(const std::string& order, std::stop_token token) = 0;
};

// The service client, forwarded.
class ZephraCreditsCheckout final : public CreditCheckoutService {
public:
    explicit ZephraCreditsCheckout(ZephraCredits credits)
        : m_credits(std::move(credits))
    {
    }
    CreditOffer offer(std::stop_token token) override { return m_credits.offer(token); }
    CreditCheckout checkout(const std::string& pack, CreditPaymentMethod method, std::stop_token token) override
    {
        return m_credits.checkout(pack, method, token);
    }
    CreditOrderStatus status(const std::string& order, std::stop_token token) override
    {
        return m_credits.status(order, token);
    }

private:
    ZephraCredits m_credits;
};

// Buying a credit pack: the offer, the chosen pack and method, the checkout
// page opened in the browser, and the watch of the order until it ends. Lives
// on the GUI thread; requests and pauses run on its own threads, which end
// with it (when its window closes).
class CreditPurchaseModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList packs READ packsList NOTIFY packsChanged)
    Q_PROPERTY(QVariantMap balance READ balanceMap NOTIFY balanceChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReasonText NOTIFY unavailableReasonChanged)
    Q_PROPERTY(QString method READ methodText WRITE setMethodText NOTIFY methodChanged)
    Q_PROPERTY(QVariantMap paying READ payingMap NOTIFY payingChanged)
    Q_PROPERTY(QString starting READ startingText NOTIFY startingChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString done READ doneText NOTIFY doneChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    using Done = std::function<void()>;
    // Awaited between two status requests, off the GUI thread; returns early
    // when the token fires.
    using Pause = std::function<void(std::stop_token)>;
    // Shows the checkout page.
    using Opener = std::function<void(const URL&)>;

    // The pause when the creator gives none.
    static constexpr double defaultPauseSeconds = 2;
    static Pause defaultPause();

    CreditPurchaseModel(std::shared_ptr<CreditCheckoutService> service, Pause pause = defaultPause(),
        Done onPaid = {}, Opener opener = {}, Clock now = defaultClock(), QObject* parent = nullptr);
    ~CreditPurchaseModel() override;

    void load(Done done = {});
    void start(const CreditPack& pack, Done done = {});
    // Polls the open checkout's order until it is paid, fails or expires, the
    // checkout is dropped, the account is signed out, or the checkout's
    // `expiresAt` passes.
    void watch(Done done = {});
    void cancel();
    // The account was signed out: the watch ends and the checkout is dropped.
    void signedOut();

    static std::string describeReason(const std::optional<std::string>& reason);
    static std::string describe(std::exception_ptr error);

    const std::vector<CreditPack>& packs() const { return m_packs; }
    const std::optional<CreditBalance>& balance() const { return m_balance; }
    const std::optional<std::string>& unavailableReason() const { return m_unavailableReason; }
    CreditPaymentMethod method() const { return m_method; }
    void setMethod(CreditPaymentMethod method);
    const std::optional<CreditCheckout>& paying() const { return m_paying; }
    const std::optional<std::string>& starting() const { return m_starting; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<std::string>& doneMessage() const { return m_done; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }

    QVariantList packsList() const;
    QVariantMap balanceMap() const;
    QString unavailableReasonText() const { return QString::fromStdString(m_unavailableReason.value_or("")); }
    QString methodText() const;
    void setMethodText(const QString& method);
    QVariantMap payingMap() const;
    QString startingText() const { return QString::fromStdString(m_starting.value_or("")); }
    QString doneText() const { return QString::fromStdString(m_done.value_or("")); }
    QString errorMessageText() const { return QString::fromStdString(m_errorMessage.value_or("")); }

    Q_INVOKABLE void loadFromView() { load(); }
    Q_INVOKABLE void startPack(const QString& code);
    Q_INVOKABLE void cancelFromView() { cancel(); }

signals:
    void packsChanged();
    void balanceChanged();
    void unavailableReasonChanged();
    void methodChanged();
    void payingChanged();
    void startingChanged();
    void isLoadingChanged();
    void doneChanged();
    void errorMessageChanged();

private:
    template<typename Work, typename Then>
    void offThread(Work work, Then then);
    void poll(std::string order, Done done);
    void pauseThenPoll(std::string order, Done done);
    bool isCurrent(const std::string& order) const { return m_paying && m_paying->orderID == order; }
    bool hasExpired() const;
    void end(std::optional<std::string> error, Done& done);

    void setPacks(std::vector<CreditPack> packs);
    void setBalance(std::optional<CreditBalance> balance);
    void setUnavailableReason(std::optional<std::string> reason);
    void setPaying(std::optional<CreditCheckout> paying);
    void setStarting(std::optional<std::string> starting);
    void setLoading(bool loading);
    void setDone(std::optional<std::string> done);
    void setErrorMessage(std::optional<std::string> message);

    std::shared_ptr<CreditCheckoutService> m_service;
    Pause m_pause;
    Done m_onPaid;
    Opener m_opener;
    Clock m_now;

    std::vector<CreditPack> m_packs;
    std::optional<CreditBalance> m_balance;
    std::optional<std::string> m_unavailableReason;
    CreditPaymentMethod m_method = CreditPaymentMethod::pix;
    std::optional<CreditCheckout> m_paying;
    std::optional<std::string> m_starting;
    bool m_isLoading = false;
    std::optional<std::string> m_done;
    std::optional<std::string> m_errorMessage;
    bool m_canBuy = false;
    std::optional<CreditPack> m_payingPack;

    TaskScope m_scope; // last: its threads end before the state goes
};

} // namespace zephra

#pragma once

#include "ZephraAppKit/Session/ZephraAccess.h"
#include "ZephraModelKit/Service/ZephraAccount.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zephra {

class HTTPClient;

// What the plan pane shows and asks the service for: the account summary,
// the signed page of the site's account page, and the pane's own errors.
// Lives on the GUI thread; requests run on its own threads.
class PlanPaneModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap summary READ summaryMap NOTIFY summaryChanged)
    Q_PROPERTY(bool hasAccess READ hasAccess NOTIFY hasAccessChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString page READ pageText NOTIFY pageChanged)
    Q_PROPERTY(bool opening READ isOpening NOTIFY openingChanged)

public:
    using Access = std::function<std::optional<ZephraAccess>()>;
    static constexpr const char* loadFailed = "Não foi possível carregar sua conta agora.";
    static constexpr const char* openFailed = "Não foi possível abrir a página da conta agora.";

    // `snapshot`: a still picture, which makes no service call.
    PlanPaneModel(Access access, std::shared_ptr<HTTPClient> session, std::optional<AccountSummary> preview = std::nullopt,
        bool snapshot = false, QObject* parent = nullptr);
    ~PlanPaneModel() override;

    // The view's map of a summary: planName (absent without a plan),
    // unlimited, renewsOn, email, inGuarantee, billingAlert, usage (list of
    // category, label, limit, available, fractionLeft).
    static QVariantMap summaryMap(const AccountSummary& summary);

    const std::optional<AccountSummary>& summary() const { return m_summary; }
    bool hasAccess() const { return m_hasAccess; }
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }

    // The account came or went: loads when there is no summary yet.
    Q_INVOKABLE void accessChanged();
    Q_INVOKABLE void load();
    // Asks for the signed address of a site page ("/conta"); one at a time.
    Q_INVOKABLE void open(const QString& path);
    Q_INVOKABLE void closePage();

    QVariantMap summaryMap() const { return m_summary ? summaryMap(*m_summary) : QVariantMap(); }
    QString errorMessageText() const { return QString::fromStdString(m_errorMessage.value_or("")); }
    QString pageText() const { return m_page ? QString::fromStdString(m_page->text()) : QString(); }
    bool isOpening() const { return m_opening; }

signals:
    void summaryChanged();
    void hasAccessChanged();
    void errorMessageChanged();
    void pageChanged();
    void openingChanged();
    // Each load and page request, when it has ended (for tests).
    void settled();

private:
    void setErrorMessage(std::optional<std::string> message);

    Access m_access;
    std::shared_ptr<HTTPClient> m_session;
    bool m_snapshot = false;
    std::optional<AccountSummary> m_summary;
    bool m_hasAccess = false;
    std::optional<std::string> m_errorMessage;
    std::optional<URL> m_page;
    bool m_opening = false;
    TaskScope m_scope; // last: its threads end before the state goes
};

} // namespace zephra

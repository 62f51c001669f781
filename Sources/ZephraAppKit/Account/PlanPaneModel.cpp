/*
 * Backs the plan pane by fetching the account summary and a signed page address on threads spawned
 * in m_scope. Results are posted back to the GUI thread, where state changes and signals fire.
 * load and open call the access callback at call time and capture the site URL, token and HTTP
 * session in a ServiceAccess value, so the worker never calls the callback. A failed request
 * becomes the pane's error message. Each request ends by emitting settled.
 */
#include "ZephraAppKit/Account/PlanPaneModel.h"

#include "ZephraAppKit/Support/ObservedValue.h"
#include "ZephraQtSupport/QueuedCall.h"
#include "ZephraModelKit/Service/ZephraWebSession.h"
#include "ZephraModelKit/Support/HTTPClient.h"

#include <QVariantList>

namespace zephra {

namespace {

// An absent string maps to an invalid QVariant, not to an empty string.
QVariant text(const std::optional<std::string>& value)
{
    return value ? QVariant(QString::fromStdString(*value)) : QVariant();
}

} // namespace

PlanPaneModel::PlanPaneModel(Access access, std::shared_ptr<HTTPClient> session, std::optional<AccountSummary> preview,
    bool snapshot, QObject* parent)
    : QObject(parent)
    , m_access(std::move(access))
    , m_session(session ? std::move(session) : HTTPClient::shared())
    , m_snapshot(snapshot)
    , m_summary(std::move(preview))
{
    // Computed once here; after that, accessChanged keeps it current.
    m_hasAccess = m_access && m_access().has_value();
}

PlanPaneModel::~PlanPaneModel()
{
    // Stop is requested first so running fetches see their token. wait then blocks until every
    // spawned thread ends, before the members they capture are destroyed.
    m_scope.requestStop();
    m_scope.wait();
}

QVariantMap PlanPaneModel::summaryMap(const AccountSummary& summary)
{
    QVariantList usage;
    for (const auto& line : summary.usage) {
        usage.append(QVariantMap { { "category", QString::fromStdString(line.category) },
            { "label", QString::fromStdString(line.label) }, { "limit", QVariant::fromValue<qint64>(line.limit) },
            { "available", QVariant::fromValue<qint64>(line.available) }, { "fractionLeft", line.fractionLeft() } });
    }
    return { { "planName", summary.plan ? QVariant(QString::fromStdString(summary.plan->name)) : QVariant() },
        { "unlimited", summary.unlimited }, { "renewsOn", text(summary.renewsOn) }, { "email", text(summary.email) },
        { "inGuarantee", summary.inGuarantee }, { "billingAlert", text(summary.billingAlert) }, { "usage", usage } };
}

void PlanPaneModel::accessChanged()
{
    bool has = m_access && m_access().has_value();
    if (assignChanged(m_hasAccess, has))
        emit hasAccessChanged();
    // Loads only while no summary is held, so an access change does not refetch a summary already
    // shown. A failed load leaves the summary empty, so the next change retries.
    if (!m_summary)
        load();
}

void PlanPaneModel::load()
{
    if (m_snapshot)
        return;
    auto access = m_access ? m_access() : std::nullopt;
    if (!access)
        return;
    m_scope.spawn([this, service = ServiceAccess { access->siteURL, access->accessToken, m_session }](
                      std::stop_token token) {
        std::optional<AccountSummary> summary;
        // Any exception from the fetch counts as a failure, the same as an empty result.
        try {
            summary = ZephraAccount::fetch(service, token);
        } catch (...) {
        }
        // Once stop is requested nothing is posted, so no callback reaches a model that is being
        // destroyed.
        if (token.stop_requested())
            return;
        postQueued(this, [this, summary = std::move(summary)] {
            // A successful load clears any earlier error. A failed one keeps a summary already
            // shown and sets the load error.
            if (summary) {
                m_summary = summary;
                emit summaryChanged();
                setErrorMessage(std::nullopt);
            } else {
                setErrorMessage(loadFailed);
            }
            emit settled();
        });
    });
}

void PlanPaneModel::open(const QString& path)
{
    auto access = m_access ? m_access() : std::nullopt;
    // m_opening turns away a second request until the first settles. It is cleared on the GUI
    // thread after both success and failure.
    if (!access || m_opening)
        return;
    m_opening = true;
    emit openingChanged();
    m_scope.spawn([this, page = path.toStdString(), service = ServiceAccess { access->siteURL, access->accessToken, m_session }](
                      std::stop_token token) {
        std::optional<URL> url;
        try {
            url = ZephraWebSession::url(page, service, token);
        } catch (...) {
        }
        if (token.stop_requested())
            return;
        postQueued(this, [this, url = std::move(url)] {
            if (url) {
                m_page = url;
                emit pageChanged();
            } else {
                setErrorMessage(openFailed);
            }
            m_opening = false;
            emit openingChanged();
            emit settled();
        });
    });
}

void PlanPaneModel::closePage()
{
    if (!m_page)
        return;
    m_page.reset();
    emit pageChanged();
    load(); // a plan changed on the site shows at once
}

void PlanPaneModel::setErrorMessage(std::optional<std::string> message)
{
    // Emits only when the message actually differs from the stored one.
    if (assignChanged(m_errorMessage, std::move(message)))
        emit errorMessageChanged();
}

} // namespace zephra

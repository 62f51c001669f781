/*
 * Follows the web profile a site view uses. An interceptor installed on the profile adds a header
 * to the first main-frame request after accountWindow is switched on. A copy of the profile's
 * cookies is kept up to date from the cookie store's added and removed signals. setProfile moves
 * the interceptor and the cookie connections from the old profile to the new one, clears the copy,
 * and asks the store to load all cookies so existing ones arrive through cookieAdded. This object
 * owns the interceptor, so it detaches it from the profile when destroyed.
 */
#include "SiteWebSession.h"

#include <QNetworkCookie>
#include <QQuickWebEngineProfile>
#include <QWebEngineCookieStore>
#include <QWebEngineUrlRequestInterceptor>

#include <atomic>

namespace zephra {

// Marks the page's first main-frame request, and no later one.
class SiteWebSession::Marker final : public QWebEngineUrlRequestInterceptor {
public:
    void arm(bool on) { m_armed = on; }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            return;
        // exchange reads the flag and clears it in one step, so only the first main-frame request
        // after arming gets the header.
        if (m_armed.exchange(false))
            info.setHttpHeader("x-zephra-app-window", "1");
    }

private:
    std::atomic<bool> m_armed { false };
};

SiteWebSession::SiteWebSession(QObject* parent)
    : QObject(parent)
    , m_marker(std::make_unique<Marker>())
{
}

SiteWebSession::~SiteWebSession()
{
    if (m_profile)
        m_profile->setUrlRequestInterceptor(nullptr);
}

void SiteWebSession::setProfile(QQuickWebEngineProfile* profile)
{
    if (profile == m_profile)
        return;
    if (m_profile) {
        m_profile->setUrlRequestInterceptor(nullptr);
        // Drops every connection from the old store to this object.
        m_profile->cookieStore()->disconnect(this);
    }
    m_profile = profile;
    // The held cookies belonged to the old profile.
    m_cookies.clear();
    if (profile) {
        profile->setUrlRequestInterceptor(m_marker.get());
        auto* store = profile->cookieStore();
        connect(store, &QWebEngineCookieStore::cookieAdded, this, &SiteWebSession::cookieAdded);
        connect(store, &QWebEngineCookieStore::cookieRemoved, this, &SiteWebSession::cookieRemoved);
        // Existing cookies come back through cookieAdded, which fills the list.
        store->loadAllCookies();
    }
    emit profileChanged();
}

void SiteWebSession::setHome(const QUrl& home)
{
    if (home == m_home)
        return;
    m_home = home;
    emit homeChanged();
}

void SiteWebSession::setAccountWindow(bool on)
{
    if (on == m_accountWindow)
        return;
    m_accountWindow = on;
    // Switching off also disarms a mark that no request has used yet.
    m_marker->arm(on);
    emit accountWindowChanged();
}

void SiteWebSession::cookieAdded(const QNetworkCookie& cookie)
{
    // Removing any cookie with the same name, domain and path first means an updated cookie
    // replaces the old one instead of being listed twice.
    cookieRemoved(cookie);
    m_cookies.append(cookie);
}

void SiteWebSession::cookieRemoved(const QNetworkCookie& cookie)
{
    m_cookies.removeIf([&](const QNetworkCookie& held) { return held.hasSameIdentifier(cookie); });
}

QVariantList SiteWebSession::cookies() const
{
    QVariantList result;
    for (const auto& cookie : m_cookies) {
        result.append(QVariantMap { { "name", QString::fromUtf8(cookie.name()) },
            { "value", QString::fromUtf8(cookie.value()) }, { "domain", cookie.domain() } });
    }
    return result;
}

} // namespace zephra

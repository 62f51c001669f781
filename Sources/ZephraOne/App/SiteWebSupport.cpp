/*
 * Answers a QML site view's questions by delegating to SiteLinkPolicy, LinkPolicy and
 * SiteSessionEnd and turning their results into strings or booleans. Opening an address hands it,
 * fully encoded, to the launcher as the single argument of xdg-open. The default constructor uses
 * the background launcher, and the other takes one from the caller.
 */
#include "ZephraOne/App/SiteWebSupport.h"

#include "ZephraAppKit/App/SharedGLContext.h"
#include "ZephraAppKit/App/SiteLinkPolicy.h"
#include "ZephraAppKit/App/SiteSessionEnd.h"
#include "ZephraAppKit/Transcript/LinkPolicy.h"

namespace zephra {

namespace {

QString text(SiteLinkPolicy::Decision decision)
{
    switch (decision) {
    case SiteLinkPolicy::Decision::allow:
        return QStringLiteral("allow");
    case SiteLinkPolicy::Decision::openExternally:
        return QStringLiteral("open");
    case SiteLinkPolicy::Decision::ask:
        return QStringLiteral("ask");
    case SiteLinkPolicy::Decision::cancel:
        return QStringLiteral("cancel");
    }
    // Reached only for a value outside the four listed, which then reads as "cancel".
    return QStringLiteral("cancel");
}

std::string encoded(const QUrl& address)
{
    return address.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

SiteWebSupport::SiteWebSupport(QObject* parent)
    : SiteWebSupport(HostTools::backgroundLauncher(), parent)
{
}

SiteWebSupport::SiteWebSupport(HostTools::Launcher launcher, QObject* parent)
    : QObject(parent)
    , m_launcher(std::move(launcher))
{
}

bool SiteWebSupport::available() const
{
    return SharedGLContext::ensure();
}

QString SiteWebSupport::navigation(const QUrl& address, const QUrl& home, bool mainFrame) const
{
    return text(SiteLinkPolicy::navigation(address, home, mainFrame));
}

QString SiteWebSupport::newWindow(const QUrl& address) const
{
    return text(SiteLinkPolicy::newWindow(address));
}

bool SiteWebSupport::openExternally(const QUrl& address) const
{
    // Anything LinkPolicy does not classify as open is refused without launching.
    if (LinkPolicy::classify(address.toString(QUrl::FullyEncoded)) != LinkPolicy::Action::open)
        return false;
    // The address is one argument of the opener, never a command line; a
    // scheme never begins with "-", so it never reads as an option.
    m_launcher("xdg-open", { encoded(address) });
    return true;
}

bool SiteWebSupport::openConfirmed(const QUrl& address) const
{
    // Only validity and an absolute address with a scheme are checked here; LinkPolicy is not
    // consulted.
    if (!address.isValid() || address.isRelative() || address.scheme().isEmpty())
        return false;
    m_launcher("xdg-open", { encoded(address) });
    return true;
}

bool SiteWebSupport::endSession(const QUrl& home, const QVariantList& cookies) const
{
    auto url = URL::parse(encoded(home));
    if (!url)
        return false;
    std::vector<SiteSessionEnd::Cookie> held;
    for (const auto& cookie : cookies) {
        auto map = cookie.toMap();
        // A missing key gives an empty string, so a cookie map without a domain still becomes a
        // Cookie with an empty domain.
        held.push_back({ map.value("name").toString().toStdString(), map.value("value").toString().toStdString(),
            map.value("domain").toString().toStdString() });
    }
    auto request = SiteSessionEnd::request(*url, held);
    // An empty request also returns false, the same as a home address that does not parse.
    if (!request)
        return false;
    SiteSessionEnd::send(std::move(*request));
    return true;
}

} // namespace zephra

#include "ZephraAppKit/App/SiteLinkPolicy.h"

#include "ZephraAppKit/Transcript/LinkPolicy.h"

namespace zephra::SiteLinkPolicy {

namespace {

// What leaves the view follows the transcript's rule for outside links.
Decision leaving(const QUrl& address)
{
    switch (LinkPolicy::classify(address.toString(QUrl::FullyEncoded))) {
    case LinkPolicy::Action::open:
        return Decision::openExternally;
    case LinkPolicy::Action::ask:
        return Decision::ask;
    case LinkPolicy::Action::ignore:
        return Decision::cancel;
    }
    return Decision::cancel;
}

} // namespace

Decision navigation(const QUrl& address, const QUrl& home, bool mainFrame)
{
    if (address.isEmpty())
        return Decision::cancel;
    if (address.scheme() == "https") {
        if (address.host() == home.host())
            return Decision::allow;
        // Embedded frames (payment forms, for one) may come from elsewhere.
        if (!mainFrame)
            return Decision::allow;
    }
    return leaving(address);
}

Decision newWindow(const QUrl& address)
{
    if (address.isEmpty())
        return Decision::cancel;
    return leaving(address);
}

} // namespace zephra::SiteLinkPolicy

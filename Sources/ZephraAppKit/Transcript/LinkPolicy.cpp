/*
 * Parses the trimmed link strictly: invalid or relative links are ignored, http or https with a
 * host and mailto with a path open, and every other link asks.
 */
#include "ZephraAppKit/Transcript/LinkPolicy.h"

#include <QUrl>

namespace zephra::LinkPolicy {

Action classify(const QString& link)
{
    QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return Action::ignore;
    QString scheme = url.scheme().toLower();
    if ((scheme == "http" || scheme == "https") && !url.host().isEmpty())
        return Action::open;
    if (scheme == "mailto" && !url.path().isEmpty())
        return Action::open;
    return Action::ask;
}

} // namespace zephra::LinkPolicy

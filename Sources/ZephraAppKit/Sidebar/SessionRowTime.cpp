/*
 * Turns a session time into a short label by converting both instants to local date-times in
 * `zone` and comparing only their calendar dates, so the result depends on the day boundary, not
 * on the hours elapsed.
 */
#include "ZephraAppKit/Sidebar/SessionRowTime.h"

#include <QDateTime>

#include <cmath>

namespace zephra::SessionRowTime {

namespace {

QDateTime local(Date date, const QTimeZone& zone)
{
    // Flooring rounds a fractional millisecond toward the earlier instant, including before 1970.
    auto milliseconds = static_cast<qint64>(std::floor(date.unixSeconds() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(milliseconds, zone);
}

} // namespace

std::string when(Date date, Date now, const QTimeZone& zone)
{
    QDateTime then = local(date, zone);
    QDate today = local(now, zone).date();
    if (then.date() == today)
        return then.toString(QStringLiteral("HH:mm")).toStdString();
    QDate yesterday = today.addDays(-1);
    if (yesterday.isValid() && then.date() == yesterday)
        return "ontem";
    return then.toString(QStringLiteral("dd/MM")).toStdString();
}

} // namespace zephra::SessionRowTime

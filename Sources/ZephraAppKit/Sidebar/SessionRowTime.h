#pragma once

#include "ZephraModelKit/Support/Dates.h"

#include <QTimeZone>

#include <string>

namespace zephra::SessionRowTime {

// A session's short time label as seen at `now`: "HH:mm" on the same day,
// "ontem" on the day before, "dd/MM" otherwise (also for later days), by
// the calendar days of `zone`.
std::string when(Date date, Date now, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace zephra::SessionRowTime

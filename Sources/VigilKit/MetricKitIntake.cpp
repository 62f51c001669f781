/*
 * Parses each payload in turn and reports every problem found. enabled and reportingSince are read
 * afresh for each payload, and when logging is off neither the parser nor a failure writes a log
 * line.
 */
#include "VigilKit/MetricKitIntake.h"

namespace zephra {

void MetricKitIntake::receive(const std::vector<std::string>& payloads) const
{
    for (const auto& payload : payloads) {
        bool on = enabled();
        Date since = reportingSince();
        auto result = MetricKitParser::parse(payload, appName, since, on ? logs.get() : nullptr);
        if (auto* problems = std::get_if<std::vector<VigilProblem>>(&result)) {
            for (const auto& problem : *problems)
                engine->report(problem);
        } else if (on) {
            logs->append(logLine(std::get<MetricKitParseError>(result), payload.size()));
        }
    }
}

} // namespace zephra

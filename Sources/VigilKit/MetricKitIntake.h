#pragma once

#include "VigilKit/MetricKitParser.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zephra {

// Hands the problems of diagnostic payloads to the engine, and logs why a
// payload gave none. The app links no source of such payloads; a host that
// has them calls receive().
struct MetricKitIntake {
    std::shared_ptr<VigilEngine> engine;
    std::shared_ptr<LogBuffer> logs;
    std::string appName;
    std::function<Date()> reportingSince;
    std::function<bool()> enabled;

    void receive(const std::vector<std::string>& payloads) const;
};

} // namespace zephra

#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// The per-user preferences the reporter keeps (switch, start date,
// installation id, last crash scan). Dates are stored as seconds since
// 2001-01-01 UTC. Thread-safe; the app hands in its preferences store.
class VigilDefaults {
public:
    virtual ~VigilDefaults() = default;
    virtual std::optional<JSONValue> value(std::string_view key) const = 0;
    // Failures to store are the store's to report; the reporter goes on.
    virtual void set(std::string_view key, JSONValue value) = 0;

    static std::shared_ptr<VigilDefaults> inMemory(JSONObject initial = {});
};

} // namespace zephra

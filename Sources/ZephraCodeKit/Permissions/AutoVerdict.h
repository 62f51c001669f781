#pragma once

#include <string>

namespace zephra {

// The automatic classifier's judgement of one call.
struct AutoVerdict {
    enum class Kind { allow, block, unsure };

    Kind kind;
    std::string reason;

    AutoVerdict(Kind kind, std::string reason)
        : kind(kind)
        , reason(std::move(reason))
    {
    }

    bool operator==(const AutoVerdict&) const = default;
};

} // namespace zephra

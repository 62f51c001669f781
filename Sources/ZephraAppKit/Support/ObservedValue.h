#pragma once

#include <utility>

namespace zephra {

// The setter step of an observable model: stores `value` and says whether it
// changed, so observers hear of a change only.
template<typename Value>
bool assignChanged(Value& member, Value value)
{
    if (member == value)
        return false;
    member = std::move(value);
    return true;
}

} // namespace zephra

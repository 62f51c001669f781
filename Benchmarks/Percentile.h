#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zephra::benchmarks {

// The value below which `fraction` of the samples lie (0.5: the median),
// taken from the sorted samples without interpolation. Needs a sample.
inline double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

} // namespace zephra::benchmarks

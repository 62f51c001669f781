/*
 * Formats the inspector's numbers and paths as card text. percentages splits 100 among values by
 * largest remainder. The other functions build a percentage label, a counted noun and a path with
 * the home folder shortened.
 */
#include "ZephraAppKit/Inspector/InspectorFormat.h"

#include "ZephraModelKit/Support/HostPath.h"

#include <algorithm>
#include <numeric>

namespace zephra::InspectorFormat {

std::vector<std::int64_t> percentages(const std::vector<std::int64_t>& input)
{
    std::vector<std::int64_t> values = input;
    for (auto& value : values)
        value = std::max<std::int64_t>(value, 0);
    std::int64_t total = 0;
    // Every value is halved until the sum fits in int64, which keeps the proportions roughly the
    // same.
    while (true) {
        bool overflow = false;
        total = 0;
        for (auto value : values) {
            if (__builtin_add_overflow(total, value, &total)) {
                overflow = true;
                break;
            }
        }
        if (!overflow)
            break;
        for (auto& value : values)
            value /= 2;
    }
    if (values.empty())
        return {};
    std::vector<std::int64_t> quotients(values.size(), 0);
    if (total == 0)
        return quotients;
    std::vector<__int128> remainders(values.size(), 0);
    std::int64_t assigned = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The 128-bit product keeps value × 100 from overflowing.
        __int128 scaled = static_cast<__int128>(values[i]) * 100;
        quotients[i] = static_cast<std::int64_t>(scaled / total);
        remainders[i] = scaled - static_cast<__int128>(quotients[i]) * total;
        assigned += quotients[i];
    }
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    // The missing points go to the largest remainders, with ties in input order. For 1, 1, 1 each
    // value gets 33 with remainder 1, and only the first gets the leftover point, giving 34, 33,
    // 33.
    for (std::int64_t k = 0; k < 100 - assigned && k < static_cast<std::int64_t>(order.size()); ++k)
        quotients[order[k]] += 1;
    return quotients;
}

std::string percentLabel(std::int64_t percent, std::int64_t tokens)
{
    // Percent 0 with 12 tokens gives "<1%"; with 0 tokens it gives "0%".
    if (percent == 0 && tokens > 0)
        return "<1%";
    return std::to_string(percent) + "%";
}

std::string plural(std::int64_t count, std::string_view singular, std::string_view pluralForm)
{
    return std::to_string(count) + " " + std::string(count == 1 ? singular : pluralForm);
}

std::string displayPath(const std::filesystem::path& path, const std::filesystem::path& home)
{
    auto shown = HostPath::normalized(path.string());
    auto homePath = HostPath::normalized(home.string());
    if (shown == homePath)
        return "~";
    // A "/" must follow the home prefix. With home "/h/u", "/h/uv" stays as it is while "/h/u/x"
    // becomes "~/x". A home of "/" only abbreviates an exact match.
    if (homePath != "/" && shown.size() > homePath.size() && shown.compare(0, homePath.size(), homePath) == 0
        && shown[homePath.size()] == '/')
        return "~" + shown.substr(homePath.size());
    return shown;
}

} // namespace zephra::InspectorFormat

#include "ZephraAppKit/Inspector/InspectorFormat.h"

#include "ZephraModelKit/Support/UTF8.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace zephra::InspectorFormat {

namespace {

std::string standardized(const std::filesystem::path& path)
{
    auto normal = path.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool isBidiControl(char32_t scalar)
{
    return scalar == 0x061C || scalar == 0x200E || scalar == 0x200F || (scalar >= 0x202A && scalar <= 0x202E)
        || (scalar >= 0x2066 && scalar <= 0x2069);
}

} // namespace

std::vector<std::int64_t> percentages(const std::vector<std::int64_t>& input)
{
    std::vector<std::int64_t> values = input;
    for (auto& value : values)
        value = std::max<std::int64_t>(value, 0);
    std::int64_t total = 0;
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
        __int128 scaled = static_cast<__int128>(values[i]) * 100;
        quotients[i] = static_cast<std::int64_t>(scaled / total);
        remainders[i] = scaled - static_cast<__int128>(quotients[i]) * total;
        assigned += quotients[i];
    }
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
        [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    for (std::int64_t k = 0; k < 100 - assigned && k < static_cast<std::int64_t>(order.size()); ++k)
        quotients[order[k]] += 1;
    return quotients;
}

std::string percentLabel(std::int64_t percent, std::int64_t tokens)
{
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
    auto shown = standardized(path);
    auto homePath = standardized(home);
    if (shown == homePath)
        return "~";
    if (homePath != "/" && shown.size() > homePath.size() && shown.compare(0, homePath.size(), homePath) == 0
        && shown[homePath.size()] == '/')
        return "~" + shown.substr(homePath.size());
    return shown;
}

std::string visible(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto decoded = utf8::decode(text, offset);
        auto scalar = decoded.scalar;
        offset += decoded.length;
        if (scalar < 0x20)
            utf8::append(out, 0x2400 + scalar);
        else if (scalar == 0x7F)
            utf8::append(out, 0x2421);
        else if ((scalar >= 0x80 && scalar <= 0x9F) || isBidiControl(scalar)) {
            char mark[16];
            std::snprintf(mark, sizeof mark, "<U+%04X>", static_cast<unsigned>(scalar));
            out += mark;
        } else
            utf8::append(out, scalar);
    }
    return out;
}

} // namespace zephra::InspectorFormat

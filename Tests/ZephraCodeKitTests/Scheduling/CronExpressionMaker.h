#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace zephra::testing {

// Random expressions in every field form: "*", "*/n", single values, ranges,
// ranges and single values with steps, lists, month and weekday names in any
// case, and 7 for Sunday. No "+" signs: croniter refuses them.
class ExpressionMaker {
public:
    explicit ExpressionMaker(std::uint64_t seed)
        : m_random(seed)
    {
    }

    std::string make()
    {
        // Now and then a rare day: the end of a month, 29 February.
        if (chance(0.1)) {
            return field(0, 59, nullptr, 2) + " " + field(0, 23, nullptr, 2) + " " + std::to_string(between(28, 31))
                + " " + (chance(0.5) ? std::string("2") : field(1, 12, monthNames, 2)) + " "
                + (chance(0.5) ? std::string("*") : "*/" + std::to_string(between(2, 7)));
        }
        return field(0, 59, nullptr, 3) + " " + field(0, 23, nullptr, 3) + " " + field(1, 31, nullptr, 3) + " "
            + field(1, 12, monthNames, 2) + " " + field(0, 7, weekdayNames, 3);
    }

    static constexpr const char* monthNames[] = { "", "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep",
        "oct", "nov", "dec" };
    static constexpr const char* weekdayNames[] = { "sun", "mon", "tue", "wed", "thu", "fri", "sat", "sun" };

    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(double probability) { return std::bernoulli_distribution(probability)(m_random); }

    std::string value(int number, const char* const* names)
    {
        if (!names || !chance(0.3))
            return std::to_string(number);
        std::string name = names[number];
        for (char& c : name) {
            if (chance(0.4))
                c = static_cast<char>(c - 'a' + 'A');
        }
        return name;
    }

    std::string item(int low, int high, const char* const* names)
    {
        int first = between(low, high);
        int last = between(first, high);
        std::string step = std::to_string(between(1, std::max(2, (high - low) / 2)));
        switch (between(0, 5)) {
        case 0:
            return "*";
        case 1:
            return "*/" + step;
        case 2:
            return value(first, names);
        case 3:
            return value(first, names) + "-" + value(last, names);
        case 4:
            return value(first, names) + "-" + value(last, names) + "/" + step;
        default:
            return std::to_string(first) + "/" + step;
        }
    }

    std::string field(int low, int high, const char* const* names, int maxItems)
    {
        if (chance(0.35))
            return "*";
        std::string text = item(low, high, names);
        for (int count = between(1, maxItems); count > 1; --count)
            text += "," + item(low, high, names);
        return text;
    }

private:
    std::mt19937_64 m_random;
};

} // namespace zephra::testing

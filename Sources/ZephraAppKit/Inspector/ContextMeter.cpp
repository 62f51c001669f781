/*
 * Derives display values from a context report: the clamped fill, its split over system, tools and
 * conversation, a warning level, labelled parts and a summary sentence with short counts. Negative
 * tokens or window count as zero, and used tokens never exceed the window.
 */
#include "ZephraAppKit/Inspector/ContextMeter.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zephra {

ContextMeter ContextMeter::from(const ContextUsage& usage)
{
    return { usage.tokens, usage.window, usage.compactAt, usage.breakdown };
}

ContextMeter::Split ContextMeter::split() const
{
    // A negative window counts as empty, and the used tokens are clamped into it; free is whatever
    // is left.
    auto W = std::max<std::int64_t>(window, 0);
    auto U = std::clamp<std::int64_t>(tokens, 0, W);
    Split result;
    result.free = W - U;
    if (!breakdown) {
        result.conversation = U;
        return result;
    }
    std::array<std::int64_t, 3> weights = { std::clamp<std::int64_t>(breakdown->system, 0, W),
        std::clamp<std::int64_t>(breakdown->tools, 0, W), std::clamp<std::int64_t>(breakdown->conversation, 0, W) };
    std::int64_t sum = 0;
    bool overflow = false;
    for (auto weight : weights)
        overflow = overflow || __builtin_add_overflow(sum, weight, &sum);
    if (overflow) {
        sum = 0;
        for (auto& weight : weights) {
            weight /= 3;
            sum += weight;
        }
    }
    // All-zero weights give no proportions, so everything used counts as conversation.
    if (sum < 1) {
        result.conversation = U;
        return result;
    }
    std::array<std::int64_t, 3> shares {};
    std::array<__int128, 3> remainders {};
    std::int64_t given = 0;
    // Largest-remainder split: each share is floor(weight·U/sum), computed in 128 bits so the
    // product cannot overflow.
    for (std::size_t i = 0; i < 3; ++i) {
        __int128 product = static_cast<__int128>(weights[i]) * U;
        shares[i] = static_cast<std::int64_t>(product / sum);
        remainders[i] = product % sum;
        given += shares[i];
    }
    std::array<std::size_t, 3> order = { 0, 1, 2 };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return remainders[a] > remainders[b]; });
    // The floors fall short of U by at most 2; the leftovers go to the largest remainders, ties to
    // the earlier part. Example: U 10 and weights 1, 1, 1 give 3, 3, 3 with equal remainders, so
    // system ends with 4.
    for (std::size_t k = 0; given < U && k < 3; ++k, ++given)
        shares[order[k]] += 1;
    result.system = shares[0];
    result.tools = shares[1];
    result.conversation = shares[2];
    return result;
}

std::int64_t ContextMeter::filled() const
{
    return std::min(std::max<std::int64_t>(tokens, 0), std::max<std::int64_t>(window, 0));
}

std::int64_t ContextMeter::cached() const
{
    return std::min(breakdown ? std::max<std::int64_t>(breakdown->cached, 0) : 0, filled());
}

double ContextMeter::fraction() const
{
    if (window < 1)
        return 0;
    return std::clamp(static_cast<double>(tokens) / static_cast<double>(window), 0.0, 1.0);
}

std::int64_t ContextMeter::percent() const
{
    return window < 1 ? 0 : static_cast<std::int64_t>(std::round(fraction() * 100));
}

ContextMeter::Level ContextMeter::level() const
{
    if (window < 1 || tokens <= 0)
        return Level::normal;
    // Uses the unclamped ratio: 70 of 100 tokens is a warning, 90 of 100 critical.
    double ratio = static_cast<double>(tokens) / static_cast<double>(window);
    if (ratio >= 0.9)
        return Level::critical;
    if (ratio >= 0.7)
        return Level::warning;
    return Level::normal;
}

std::vector<ContextMeter::Part> ContextMeter::parts() const
{
    if (!breakdown)
        return {};
    auto shares = split();
    return { { "Instruções", shares.system }, { "Ferramentas", shares.tools }, { "Conversa", shares.conversation },
        { "Livre", shares.free } };
}

std::string ContextMeter::summary() const
{
    std::string text = "Contexto: " + shortText(tokens) + " de " + shortText(window) + " tokens ("
        + std::to_string(percent()) + "%). ";
    if (!compactAt)
        return text + "As mensagens mais antigas são resumidas sozinhas quando a janela enche.";
    return text + "As mensagens mais antigas são resumidas sozinhas perto de " + shortText(*compactAt) + ".";
}

std::string ContextMeter::shortText(std::int64_t n)
{
    if (n <= 999)
        return std::to_string(n);
    // Above 999,499 the count rounds half up to tenths of a million: 1,234,567 gives 12, shown as
    // "1,2M"; 999,500 gives 10, shown as "1M" rather than "1000k".
    if (n > 999499) {
        std::int64_t c = n / 100000 + (n % 100000 >= 50000 ? 1 : 0);
        if (c <= 99 && c % 10 != 0)
            return std::to_string(c / 10) + "," + std::to_string(c % 10) + "M";
        return std::to_string(c / 10) + "M";
    }
    // Below that it rounds half up to whole thousands: 12,499 gives "12k", 999,499 gives "999k".
    std::int64_t k = n / 1000 + (n % 1000 >= 500 ? 1 : 0);
    return std::to_string(k) + "k";
}

} // namespace zephra

/*
 * Maps a provider key to its mark. Three keys get a fixed SVG path, one of them also with a
 * colour. Other keys are looked up in a monogram table built on the first call. A key found
 * nowhere gets no mark.
 */
#include "ZephraAppKit/Account/ProviderMarks.h"

namespace zephra {

namespace {

// Our own drawings of the three marks in the 24-unit box; the providers'
// published artwork replaces them where its licence allows.
constexpr std::string_view openAIPath
    = "M12 1.5a10.5 10.5 0 1 0 0 21a10.5 10.5 0 1 0 0-21zM12 5a7 7 0 1 1 0 14a7 7 0 1 1 0-14zM12 8.5a3.5 3.5 0 1 0 "
      "0 7a3.5 3.5 0 1 0 0-7z";
constexpr std::string_view claudePath
    = "M12 1L13.5 9.4L20.5 4.6L15.6 11.2L23 12L15.6 12.8L20.5 19.4L13.5 14.6L12 23L10.5 14.6L3.5 19.4L8.4 12.8L1 "
      "12L8.4 11.2L3.5 4.6L10.5 9.4z";
constexpr std::string_view geminiPath = "M12 0C12 6.6 17.4 12 24 12C17.4 12 12 17.4 12 24C12 17.4 6.6 12 0 12C6.6 12 12 6.6 12 0z";
// The colour carried with the Claude mark, as 0xRRGGBB.
constexpr std::uint32_t claudeColor = 0xD97757;

} // namespace

const std::map<std::string, ProviderMarks::Monogram, std::less<>>& ProviderMarks::monograms()
{
    // A function-local static, so the table is built once on first use, even when the first calls
    // run concurrently. std::less<> lets find take a string_view without building a string.
    static const std::map<std::string, Monogram, std::less<>> table {
        { "xai", { "xAI", 0x000000 } },
        { "qwen", { "Qw", 0x615CED } },
        { "zai", { "Z", 0x2D2D2D } },
        { "moonshot", { "K", 0x16191E } },
        { "deepseek", { "DS", 0x4D6BFE } },
        { "mistral", { "M", 0xFA520F } },
        { "meta", { "\u221E", 0x0467DF } },
        { "minimax", { "MM", 0xE73562 } },
        { "perplexity", { "P", 0x20808D } },
        { "dots", { "D3", 0x6D28D9 } },
        { "cohere", { "Co", 0x39594D } },
        { "nvidia", { "NV", 0x76B900 } },
        { "bfl", { "FX", 0x111111 } },
        { "bytedance", { "BD", 0x325AB4 } },
        { "recraft", { "R", 0x000000 } },
    };
    return table;
}

std::optional<ProviderMarks::Mark> ProviderMarks::mark(std::string_view provider)
{
    // The vector marks are checked before the table, by exact match, so a differently cased key
    // such as "OpenAI" gets no mark.
    if (provider == "openai")
        return Mark(OpenAI { std::string(openAIPath) });
    if (provider == "anthropic")
        return Mark(Claude { std::string(claudePath), claudeColor });
    if (provider == "google")
        return Mark(Gemini { std::string(geminiPath) });
    const auto& table = monograms();
    if (auto found = table.find(provider); found != table.end())
        return Mark(found->second);
    // Unknown keys give nullopt, and the view then draws no mark.
    return std::nullopt;
}

} // namespace zephra

/*
 * Holds the app's fixed table of agent models and answers three questions over it: the whole list,
 * the cheapest paid fast model for classification, and a model's context window looked up by
 * either of its names.
 */
#include "ZephraAppKit/Account/ModelCatalog.h"

#include <array>

namespace zephra {

namespace {

// A typed empty window for rows whose context size is not given.
constexpr std::optional<std::int64_t> none = std::nullopt;

// The array size is written out. One row more than 29 fails to compile, while one fewer leaves a
// default row at the end with empty names and group and weight 1. That row would still show in
// `agentModels`, though `classifierModel` skips it because its group is not "fast".
constexpr std::array<CatalogModel, 29> table { {
    { "claude-sonnet-5", "anthropic/claude-sonnet-5", "Claude Sonnet 5", "anthropic", "advanced", 3, false, false, 1000000 },
    { "gpt-6-sol", "openai/gpt-6-sol", "GPT-6 Sol", "openai", "advanced", 3, false, false, 1050000 },
    { "gemini-3.1-pro", "google/gemini-3.1-pro-preview", "Gemini 3.1 Pro", "google", "advanced", 4, false, true, 1048576 },
    { "gpt-6-luna", "openai/gpt-6-luna", "GPT-6 Luna", "openai", "fast", 1, false, false, 1050000 },
    { "gemini-3.5-flash-lite", "google/gemini-3.5-flash-lite", "Gemini 3.5 Flash-Lite", "google", "fast", 4, false, false, 1048576 },
    { "claude-opus-5.5", "anthropic/claude-opus-5.5", "Claude Opus 5.5", "anthropic", "max", 2, false, false, 1000000 },
    { "gpt-6-astra", "openai/gpt-6-astra", "GPT-6 Astra", "openai", "max", 4, false, false, 1050000 },
    { "claude-fable-5.1", "anthropic/claude-fable-5.1", "Claude Fable 5.1", "anthropic", "max", 4, false, false, 1000000 },
    { "claude-sonnet-5.5", "anthropic/claude-sonnet-5.5", "Claude Sonnet 5.5", "anthropic", "advanced", 3, false, false, 1000000 },
    { "gpt-6.1-sol", "openai/gpt-6.1-sol", "GPT-6.1 Sol", "openai", "advanced", 3, false, false, 1050000 },
    { "grok-4.7", "x-ai/grok-4.7", "Grok 4.7", "xai", "advanced", 3, false, false, 500000 },
    { "kimi-k3", "moonshotai/kimi-k3", "Kimi K3", "moonshot", "advanced", 4, false, false, 1048576 },
    { "kimi-k3.1-pro", "moonshotai/kimi-k3.1-pro", "Kimi K3.1 Pro", "moonshot", "advanced", 3, false, false, 1048576 },
    { "qwen3.8-max", "qwen/qwen3.8-max-0902", "Qwen 3.8 Max", "qwen", "advanced", 3, false, false, 1000000 },
    { "glm-5.3", "z-ai/glm-5.3", "GLM 5.3", "zai", "advanced", 2, false, false, 1048576 },
    { "deepseek-v4-pro", "deepseek/deepseek-v4-pro", "DeepSeek V4 Pro", "deepseek", "advanced", 1, false, false, 1048576 },
    { "mistral-medium-3.5", "mistralai/mistral-medium-3-5", "Mistral Medium 3.5", "mistral", "advanced", 3, false, false, 262144 },
    { "mistral-large-4", "mistralai/mistral-large-4-0", "Mistral Large 4", "mistral", "advanced", 1, false, true, 524288 },
    { "minimax-m3", "minimax/minimax-m3", "MiniMax M3", "minimax", "advanced", 1, false, false, 1048576 },
    { "claude-haiku-5.5", "anthropic/claude-haiku-5.5", "Claude Haiku 5.5", "anthropic", "fast", 1, false, false, none },
    { "gpt-6-luna-pro", "openai/gpt-6-luna-pro", "GPT-6 Luna Pro", "openai", "fast", 1, false, false, 1050000 },
    { "qwen3.8-flash", "qwen/qwen3.8-flash", "Qwen 3.8 Flash", "qwen", "fast", 1, false, false, 1000000 },
    { "glm-5.3-flash", "z-ai/glm-5.3-flash", "GLM 5.3 Flash", "zai", "fast", 1, false, false, 1048576 },
    { "llama-4-maverick", "meta-llama/llama-4-maverick", "Llama 4 Maverick", "meta", "fast", 1, false, false, 1048576 },
    { "gpt-6.1-sol-pro", "openai/gpt-6.1-sol-pro", "GPT-6.1 Sol Pro", "openai", "max", 4, false, false, 1050000 },
    { "qwen3.8-max-prime", "qwen/qwen3.8-max-prime", "Qwen 3.8 Max Prime", "qwen", "max", 4, false, false, 1000000 },
    { "glm-5.3-prime", "z-ai/glm-5.3-prime", "GLM 5.3 Prime", "zai", "max", 4, false, false, 1000000 },
    { "dots-3-note-preview", "dots-studio/dots-3-note-preview:free", "Dots3-Note Preview", "dots", "advanced", 1, true, true, none },
    { "north-mini-code", "cohere/north-mini-code:free", "North Mini Code", "cohere", "advanced", 1, true, true, none },
} };

} // namespace

std::span<const CatalogModel> ModelCatalog::agentModels() { return table; }

std::optional<std::string_view> ModelCatalog::classifierModel(std::span<const CatalogModel> rows)
{
    const CatalogModel* chosen = nullptr;
    // Only paid rows in the "fast" group are candidates; the two free rows at the end can never be
    // chosen.
    for (const auto& row : rows) {
        if (row.group != "fast" || row.isFree)
            continue;
        // The strict `<` keeps the earlier row on equal weights. In this table the first fast paid
        // row already has weight 1, the lowest allowed, so no later row replaces it.
        if (!chosen || row.weight < chosen->weight)
            chosen = &row;
    }
    // With no paid fast row, the result is empty.
    return chosen ? std::optional(chosen->id) : std::nullopt;
}

std::optional<std::string_view> ModelCatalog::autoClassifierModelID() { return classifierModel(table); }

std::optional<std::int64_t> ModelCatalog::contextWindow(std::string_view model)
{
    for (const auto& row : table) {
        // The match must be exact, so a gateway name is found only with any suffix it carries in
        // the table, such as ":free".
        if (row.id == model || row.gatewayID == model)
            return row.contextTokens;
    }
    return std::nullopt;
}

} // namespace zephra

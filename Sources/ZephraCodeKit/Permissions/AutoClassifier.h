#pragma once

#include "ZephraCodeKit/Permissions/AutoVerdict.h"
#include "ZephraCodeKit/Permissions/ToolCall.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zephra {

class ModelProvider;

// In "auto" mode, judges with a model the calls that would otherwise be put
// to the user. One per session; its operations may be called from any thread.
class AutoClassifier {
public:
    static constexpr int maxBlocksInARow = 3;

    AutoClassifier(std::shared_ptr<const ModelProvider> provider, double timeoutSeconds);

    // Never fails: every problem is an `unsure` verdict with its reason. Throws
    // `CancellationError` only when `token` fires, which is not a failure.
    AutoVerdict verdict(const ToolCall& call, std::string_view userRequest, std::string_view workingDirectory,
        std::stop_token token = {});
    // The credits the model calls cost since the last take.
    std::int64_t takeCredits();

    // The fixed instruction sent as the request's system text.
    static const std::string& instructions();
    static std::optional<std::string> cacheKey(const ToolCall& call);
    static std::string prompt(const ToolCall& call, std::string_view userRequest, std::string_view workingDirectory);
    static AutoVerdict parse(std::string_view answer);

private:
    struct Answer {
        std::string text;
        std::int64_t credits = 0;
    };
    std::optional<Answer> ask(const std::string& userMessage, const std::stop_token& token) const;
    void count(const AutoVerdict& verdict);

    std::shared_ptr<const ModelProvider> m_provider;
    double m_timeout;

    std::mutex m_lock; // guards everything below; never held across a model call
    std::map<std::string, AutoVerdict> m_cache;
    std::optional<std::string> m_cachedFor;
    int m_blocksInARow = 0;
    std::int64_t m_credits = 0;
};

} // namespace zephra

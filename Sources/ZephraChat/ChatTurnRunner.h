#pragma once

#include "ZephraModelKit/Message.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Service/ZephraSearch.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// The live state of a running chat turn.
struct ChatTurnUpdate {
    std::string text;
    std::string thinking;
    std::optional<std::string> searching;
    std::optional<std::int64_t> thinkingSeconds;
    bool operator==(const ChatTurnUpdate&) const = default;
};

struct ChatTurnOutput {
    std::vector<Message> messages;
    std::string text;
    std::string thinking;
    std::optional<std::int64_t> thinkingSeconds;
    std::int64_t credits = 0;
    bool operator==(const ChatTurnOutput&) const = default;
};

// A turn that failed after producing something; carries what it produced.
class ChatTurnFailure : public std::runtime_error {
public:
    ChatTurnFailure(ChatTurnOutput partial, std::exception_ptr underlying);
    ChatTurnOutput partial;
    std::exception_ptr underlying;
};

// Answers one user message of a chat: streams the answer, serves the model's
// web searches and asks again, at most `maxRequests` times.
struct ChatTurnRunner {
    static constexpr int maxRequests = 5;
    static constexpr int searchingRequests = 3;

    std::shared_ptr<const ModelProvider> provider;
    std::string system;
    std::optional<WebSearchFunction> search;
    // Monotonic seconds, for how long the model thought.
    std::function<double()> monotonic = defaultMonotonic();

    // Blocking; `onUpdate` is called on this thread. Throws ChatTurnFailure,
    // or the provider's own error when nothing was produced.
    ChatTurnOutput run(const std::vector<Message>& history, std::optional<ReasoningEffort> effort,
        const std::function<void(const ChatTurnUpdate&)>& onUpdate, std::stop_token stop = {}) const;

    static std::function<double()> defaultMonotonic();

private:
    ContentBlock answer(const ToolUseBlock& use, int request, ChatTurnUpdate& update,
        const std::function<void(const ChatTurnUpdate&)>& onUpdate, std::stop_token stop) const;
};

} // namespace zephra

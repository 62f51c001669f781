#pragma once

#include "ZephraCodeKit/Permissions/PermissionMode.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zephra {

// The model back ends the command line can name. The raw values are what the
// parser accepts and what the app stores in its provider settings.
enum class CLIProvider { anthropic, openRouter, openAICompatible, zephra };

std::string_view toText(CLIProvider provider);
// Exact, case-sensitive; absent for any other text.
std::optional<CLIProvider> cliProviderFromText(std::string_view text);
// OpenRouter's API endpoint (the provider's own constant, kept here so that
// parsing needs no HTTP code).
inline constexpr std::string_view openRouterBaseURL = "https://openrouter.ai/api/v1";

// The variable that holds the provider's key when "--api-key-env" is not given.
std::string_view defaultAPIKeyVariable(CLIProvider provider);

struct CLIOptions {
    std::optional<std::string> prompt;
    bool printMode = false;
    std::optional<std::string> model;
    std::optional<PermissionMode> permissionMode;
    std::optional<std::string> resumeSessionID;
    bool continueLatest = false;
    bool trustProject = false;
    std::optional<std::int64_t> maxTurns;
    // As typed; not parsed as a URL here.
    std::optional<std::string> baseURL;
    CLIProvider provider = CLIProvider::anthropic;
    std::optional<std::string> apiKeyEnvironmentVariable;

    // "--api-key-env" when given (even empty), else the provider's variable.
    std::string resolvedAPIKeyVariable() const;
    // "--base-url" when given, else OpenRouter's endpoint for openrouter.
    std::optional<std::string> resolvedBaseURL() const;

    bool operator==(const CLIOptions&) const = default;
};

struct MCPCommand {
    struct Login {
        std::string server;
        bool operator==(const Login&) const = default;
    };
    struct Logout {
        std::string server;
        bool operator==(const Logout&) const = default;
    };
    struct List {
        bool operator==(const List&) const = default;
    };
    std::variant<Login, Logout, List> value;

    bool operator==(const MCPCommand&) const = default;
};

struct CLIAction {
    struct Run {
        CLIOptions options;
        bool operator==(const Run&) const = default;
    };
    struct MCP {
        MCPCommand command;
        bool operator==(const MCP&) const = default;
    };
    struct Help {
        bool operator==(const Help&) const = default;
    };
    struct Version {
        bool operator==(const Version&) const = default;
    };
    struct Skills {
        bool operator==(const Skills&) const = default;
    };
    std::variant<Run, MCP, Help, Version, Skills> value;

    bool operator==(const CLIAction&) const = default;
};

// A usage error; the message is the whole text shown to the user.
class CLIError : public std::exception {
public:
    explicit CLIError(std::string message)
        : m_message(std::move(message))
    {
    }
    const std::string& message() const { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }
    bool operator==(const CLIError& other) const { return m_message == other.m_message; }

private:
    std::string m_message;
};

namespace CLIArguments {

inline constexpr std::string_view version = "0.1.0";
extern const std::string_view helpText;

// The arguments after the program name. Pure: reads no environment or file.
// Throws CLIError with the first problem met.
CLIAction parse(const std::vector<std::string>& arguments);

} // namespace CLIArguments

} // namespace zephra

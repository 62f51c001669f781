/*
 * Turns the words after the program name into one CLIAction. A leading "mcp" or "skills" word
 * selects a subcommand; any other line is scanned option by option into a CLIOptions for a Run.
 * Each option takes its value from the next word or, in the "--" forms, from after an "=". After
 * the scan, rules that span several options are checked, and the print value and the leftover
 * words are joined with spaces into the prompt. Every problem throws a CLIError carrying the
 * message shown to the user, while help and version return as soon as they are met.
 */
#include "zephra-code/CLIArguments.h"

#include <charconv>

namespace zephra {

namespace {

// Indexed by the integer value of CLIProvider, so this order must match the enum's declaration
// order; keyVariables follows the same order.
constexpr std::string_view providerTexts[] = { "anthropic", "openrouter", "openai-compatible", "zephra" };
// One default key variable per provider, in providerTexts order; defaultAPIKeyVariable indexes it
// with the enum value.
constexpr std::string_view keyVariables[] = { "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY", "OPENAI_API_KEY",
    "ZEPHRA_ACCESS_TOKEN" };

// When the prefix is longer than the text, substr yields the whole shorter text, which then
// compares unequal, so no length check is needed.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// An optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text)
{
    // One leading sign is taken off; a second sign, as in "+-5", then fails the digit check below.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A bare sign or an empty text is rejected here, before from_chars sees it.
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    // Read with the sign so that the most negative value fits.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    // from_chars takes no leading '+', which is why the sign was stripped and only '-' put back.
    // Out-of-range text gives an error: "9223372036854775808" fails, while "-9223372036854775808"
    // fits.
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Reads the words after "mcp". No words means list, and "list" takes nothing more. login and
// logout take exactly one server name, passed on unchecked; any other word is an error.
MCPCommand parseMCP(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return { MCPCommand::List {} };
    const std::string& word = arguments.front();
    if (word == "list") {
        if (arguments.size() != 1)
            throw CLIError("'mcp list' takes no arguments");
        return { MCPCommand::List {} };
    }
    if (word == "login" || word == "logout") {
        if (arguments.size() != 2)
            throw CLIError("'mcp " + word + "' needs exactly one server name, as in: zephra-code mcp " + word + " notion");
        if (word == "login")
            return { MCPCommand::Login { arguments[1] } };
        return { MCPCommand::Logout { arguments[1] } };
    }
    throw CLIError("unknown mcp command '" + word + "'; use list, login or logout");
}

// Joins the texts of every entry of allPermissionModes with ", ", in that order, for the invalid
// --permission-mode message.
std::string permissionModeList()
{
    std::string list;
    for (PermissionMode mode : allPermissionModes) {
        if (!list.empty())
            list += ", ";
        list += toText(mode);
    }
    return list;
}

} // namespace

std::string_view toText(CLIProvider provider) { return providerTexts[static_cast<int>(provider)]; }

std::optional<CLIProvider> cliProviderFromText(std::string_view text)
{
    // The 4 is the table size. The match is exact, so a differently cased provider name is not
    // found.
    for (int i = 0; i < 4; ++i)
        if (providerTexts[i] == text)
            return static_cast<CLIProvider>(i);
    return std::nullopt;
}

std::string_view defaultAPIKeyVariable(CLIProvider provider) { return keyVariables[static_cast<int>(provider)]; }

// An explicit --api-key-env wins even when it is empty; only its absence falls back to the
// provider's default variable.
std::string CLIOptions::resolvedAPIKeyVariable() const
{
    if (apiKeyEnvironmentVariable)
        return *apiKeyEnvironmentVariable;
    return std::string(defaultAPIKeyVariable(provider));
}

// Only openrouter has a built-in base URL. For anthropic without --base-url the result is empty,
// and parse has already required --base-url for the other two providers.
std::optional<std::string> CLIOptions::resolvedBaseURL() const
{
    if (baseURL)
        return baseURL;
    if (provider == CLIProvider::openRouter)
        return std::string(openRouterBaseURL);
    return std::nullopt;
}

const std::string_view CLIArguments::helpText
    = "zephra-code — native coding agent for Linux\n"
      "\n"
      "Usage:\n"
      "  zephra-code [options] [prompt]       start an interactive session (optionally with an initial prompt)\n"
      "  zephra-code -p \"prompt\" [options]    run one prompt, print the answer and exit\n"
      "  zephra-code skills list              show the skills available (yours, from ~/.claude, and from Claude Code plugins)\n"
      "  zephra-code mcp list                 show the MCP servers from ~/.zephra/settings.json and their state\n"
      "  zephra-code mcp login <name>         sign in to a remote MCP server (opens your browser)\n"
      "  zephra-code mcp logout <name>        forget the credentials of a remote MCP server\n"
      "\n"
      "Options:\n"
      "  -p, --print <prompt>          non-interactive: run the prompt and exit\n"
      "      --model <name>            sonnet, opus, haiku or a full model ID\n"
      "      --permission-mode <mode>  default, acceptEdits, plan, auto, dontAsk or bypassPermissions\n"
      "      --resume <session-id>     continue a previous session\n"
      "      --continue                continue the most recent session in this folder\n"
      "      --trust                   trust this folder (allows its settings, hooks and MCP servers)\n"
      "      --max-turns <n>           stop after n model turns\n"
      "      --api-key-env <NAME>      environment variable with the API key\n"
      "                                (default ANTHROPIC_API_KEY, OPENROUTER_API_KEY, OPENAI_API_KEY or\n"
      "                                ZEPHRA_ACCESS_TOKEN by provider)\n"
      "      --provider <name>         anthropic (default), openrouter, openai-compatible or zephra\n"
      "      --base-url <url>          API base URL (required for openai-compatible and zephra)\n"
      "  -h, --help                    show this help\n"
      "      --version                 show the version";

CLIAction CLIArguments::parse(const std::vector<std::string>& arguments)
{
    // Subcommands are recognised only as the first word; "mcp" further along is an ordinary prompt
    // word.
    if (!arguments.empty() && arguments.front() == "mcp")
        return { CLIAction::MCP { parseMCP({ arguments.begin() + 1, arguments.end() }) } };
    if (!arguments.empty() && arguments.front() == "skills") {
        // Accepts both "skills" and "skills list"; any other tail is an error.
        if (arguments.size() == 1 || (arguments.size() == 2 && arguments[1] == "list"))
            return { CLIAction::Skills {} };
        throw CLIError("unknown skills command; use 'skills list'");
    }

    CLIOptions options;
    // Kept apart from the loose words so that the -p value leads the prompt wherever -p appears on
    // the line.
    std::optional<std::string> printValue;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Only double-dash options split at '='. "--model=x" gives name "--model" and value "x",
        // whereas "-p=x" stays whole and ends at the unknown-option error.
        if (startsWith(argument, "--")) {
            if (auto equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                inlineValue = argument.substr(equals + 1);
            }
        }
        // Returns the inline value if there is one, else consumes the next argument by advancing i
        // so the loop skips it. Flags such as --continue never call this, so an inline value after
        // them is not read.
        auto value = [&]() -> std::string {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw CLIError(name + " needs a value");
            return arguments[++i];
        };

        // Help and version return when they are met, so only the options before them are checked:
        // "--max-turns 0 --help" throws, while "--help --max-turns 0" shows the help.
        if (name == "-h" || name == "--help")
            return { CLIAction::Help {} };
        if (name == "--version")
            return { CLIAction::Version {} };
        // A repeated option overwrites its earlier value, so the last one wins.
        if (name == "-p" || name == "--print") {
            options.printMode = true;
            printValue = value();
        } else if (name == "--model") {
            options.model = value();
        } else if (name == "--permission-mode") {
            std::string text = value();
            auto mode = permissionModeFromText(text);
            if (!mode)
                throw CLIError("invalid --permission-mode '" + text + "'; use " + permissionModeList());
            options.permissionMode = mode;
        } else if (name == "--resume") {
            options.resumeSessionID = value();
        } else if (name == "--continue") {
            options.continueLatest = true;
        } else if (name == "--trust") {
            options.trustProject = true;
        } else if (name == "--max-turns") {
            std::string text = value();
            // The value must be a signed 64-bit decimal and at least 1, so "0", "-3" and "1e3" are
            // all rejected.
            auto turns = decimalInteger(text);
            if (!turns || *turns < 1)
                throw CLIError("--max-turns needs a positive integer, got '" + text + "'");
            options.maxTurns = turns;
        } else if (name == "--provider") {
            std::string text = value();
            auto provider = cliProviderFromText(text);
            if (!provider)
                throw CLIError("unknown --provider '" + text + "'; use anthropic, openrouter, openai-compatible or zephra");
            options.provider = *provider;
        } else if (name == "--base-url") {
            options.baseURL = value();
        } else if (name == "--api-key-env") {
            options.apiKeyEnvironmentVariable = value();
        } else if (startsWith(argument, "-")) {
            throw CLIError("unknown option '" + argument + "'. Try --help.");
        } else {
            words.push_back(argument);
        }
    }

    std::string providerText(toText(options.provider));
    // These rules run after the whole scan, so the relative order of --provider, --model and
    // --base-url on the line does not matter.
    if (options.provider != CLIProvider::anthropic && !options.model)
        throw CLIError("--model is required with --provider " + providerText + " (model names differ per provider)");
    if ((options.provider == CLIProvider::openAICompatible || options.provider == CLIProvider::zephra)
        && !options.baseURL)
        throw CLIError("--base-url is required with --provider " + providerText);
    if (options.resumeSessionID && options.continueLatest)
        throw CLIError("--resume and --continue cannot be used together");

    // Example: "-p fix the bug" gives printValue "fix" and the words "the" and "bug", so the
    // prompt is "fix the bug".
    std::vector<std::string> parts;
    if (printValue)
        parts.push_back(*printValue);
    parts.insert(parts.end(), words.begin(), words.end());
    std::string prompt;
    for (std::size_t i = 0; i < parts.size(); ++i)
        prompt += (i ? " " : "") + parts[i];
    // An empty joined text leaves prompt unset rather than empty, even when printMode is on, as
    // with -p "" and no other words.
    if (!prompt.empty())
        options.prompt = prompt;
    return { CLIAction::Run { std::move(options) } };
}

} // namespace zephra

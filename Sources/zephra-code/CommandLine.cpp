/*
 * Runs the program. It sets the character locale, ignores broken pipes, parses the arguments, then
 * dispatches to the help, the version, the MCP commands, the skills listing or a session. A usage
 * error is printed and exits with usageError. Any other exception from the chosen action is
 * printed and exits with failed. Each line is written and flushed at once.
 */
#include "zephra-code/CommandLine.h"

#include "ZephraCodeKit/MCP/MCPConfig.h"
#include "ZephraCodeKit/Settings/SecretStore.h"
#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraCodeKit/Settings/UserSettingsFile.h"
#include "ZephraCodeKit/Skills/SkillsReport.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/HomeFolder.h"
#include "ZephraModelKit/Support/ProcessEnvironment.h"
#include "zephra-code/MCPCommands.h"
#include "zephra-code/SessionRunner.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <unistd.h>


namespace zephra {

namespace {

// The flush after each line makes messages appear at once even when the stream is a pipe.
void printLine(std::FILE* stream, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The "mcpServers" of ~/.zephra/settings.json; problems go to standard error.
std::map<std::string, MCPServerConfig> configuredServers(const std::filesystem::path& home)
{
    std::filesystem::path file = UserSettingsFile::settingsFile(home);
    std::error_code error;
    // A missing file, or one whose existence cannot be checked, means no servers rather than an
    // error.
    if (!std::filesystem::exists(file, error))
        return {};
    JSONValue settings;
    // A read or JSON failure is reported and treated as no servers, so the mcp command itself
    // still runs.
    try {
        settings = JSONValue::parse(readFile(file));
    } catch (const std::exception& failure) {
        printLine(stderr, "zephra-code: " + file.string() + " ignored: " + failure.what());
        return {};
    }
    std::optional<JSONValue> servers = settings["mcpServers"];
    if (!servers)
        return {};
    // Diagnostics are printed, but the entries that did parse are still returned.
    MCPConfig::ParseResult parsed = MCPConfig::parse(*servers, currentEnvironment());
    for (const std::string& diagnostic : parsed.diagnostics)
        printLine(stderr, "zephra-code: " + diagnostic);
    return parsed.servers;
}

int runMCP(const MCPCommand& command)
{
    // Serialises the output callback so lines from concurrent calls are never mixed; it lives only
    // as long as this run call.
    std::mutex mutex;
    auto remote = MCPRemoteOperations::remote(SystemSecretStore::make(), HTTPClient::shared());
    return MCPCommands::run(command, configuredServers(CommandLine::homeDirectory()), remote,
        std::make_shared<SystemBrowserUserAgent>(), [&](const std::string& line) {
            std::scoped_lock lock(mutex);
            printLine(stdout, line);
        });
}

int listSkills()
{
    std::error_code error;
    // If the current folder cannot be read, the error is ignored and an empty project path is
    // passed on.
    std::filesystem::path project = std::filesystem::current_path(error);
    for (const std::string& line : SkillsReport::lines(CommandLine::homeDirectory(), project))
        printLine(stdout, line);
    return CommandLine::completed;
}

} // namespace

std::filesystem::path CommandLine::homeDirectory()
{
    // Falls back to the root folder when no home folder can be found.
    return currentUserHome().value_or("/");
}

int CommandLine::main(int argc, char** argv)
{
    // Takes the character classification from the environment, so multibyte text follows the
    // user's locale.
    std::setlocale(LC_CTYPE, "");
    // A reader that goes away (zephra-code -p … | head) must not kill us midway.
    std::signal(SIGPIPE, SIG_IGN);

    CLIAction action;
    try {
        action = CLIArguments::parse({ argv + 1, argv + argc });
    } catch (const CLIError& error) {
        printLine(stderr, "zephra-code: " + error.message());
        return usageError;
    }
    if (std::holds_alternative<CLIAction::Help>(action.value)) {
        printLine(stdout, std::string(CLIArguments::helpText));
        return completed;
    }
    if (std::holds_alternative<CLIAction::Version>(action.value)) {
        printLine(stdout, std::string(CLIArguments::version));
        return completed;
    }
    // Help and version are handled before this try, so only the actions that do real work reach
    // the generic failure status.
    try {
        if (const auto* mcp = std::get_if<CLIAction::MCP>(&action.value))
            return runMCP(mcp->command);
        if (std::holds_alternative<CLIAction::Skills>(action.value))
            return listSkills();
        return SessionRunner::run(std::get<CLIAction::Run>(action.value).options);
    } catch (const std::exception& error) {
        printLine(stderr, std::string("zephra-code: ") + error.what());
        return failed;
    }
}

} // namespace zephra

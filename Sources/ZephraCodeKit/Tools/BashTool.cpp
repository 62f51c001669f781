#include "ZephraCodeKit/Tools/BashTool.h"

#include "ZephraModelKit/Support/ShellQuoting.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include "ZephraModelKit/Support/UTF8.h"

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Processes/BackgroundJobs.h"
#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraCodeKit/Sandbox/SandboxPath.h"
#include "ZephraCodeKit/Sandbox/SandboxPolicy.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace zephra {

namespace {

constexpr const char* shell = "/bin/bash";

// True when the text holds something besides spaces, tabs and the other
// Unicode space separators (line breaks count as content).
bool hasContent(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        auto decoded = utf8::decode(text, index);
        if (!text::isWhitespace(decoded.scalar))
            return true;
        index += decoded.length;
    }
    return false;
}

std::string trailingText(std::string_view text)
{
    return std::string(text::trimmingWhitespaceAndNewlines(text));
}

bool isTrue(const JSONValue& input, std::string_view key)
{
    auto value = input[key];
    return value && value->boolValue() == true;
}

// How a refusal by this sandbox reads: writes meet a read-only mount or a
// hidden path, reads a path without permissions; without network, connects
// and name lookups fail.
bool looksRefusedBySandbox(std::string_view text, bool networkOff)
{
    constexpr std::array fileRefusals { "Operation not permitted", "Read-only file system", "Permission denied" };
    constexpr std::array networkRefusals { "Network is unreachable", "Could not resolve host",
        "Temporary failure in name resolution" };
    auto found = [&](const char* phrase) { return text.find(phrase) != std::string_view::npos; };
    return std::any_of(fileRefusals.begin(), fileRefusals.end(), found)
        || (networkOff && std::any_of(networkRefusals.begin(), networkRefusals.end(), found));
}

// Removes the working-folder file on every way out of a call.
struct RemoveOnExit {
    std::filesystem::path path;
    ~RemoveOnExit()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// Why the output could not be saved, or nothing when it was saved whole. A
// part-written file is removed: the model must not take it for the output.
std::optional<std::string> saveOutput(const std::filesystem::path& path, std::string_view bytes)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid())
        return std::string(std::strerror(errno));
    if (!writeAll(fd.get(), bytes)) {
        std::string reason = errno != 0 ? std::strerror(errno) : "nothing could be written";
        ::unlink(path.c_str());
        return reason;
    }
    return std::nullopt;
}

} // namespace

BashTool::BashTool(std::map<std::string, std::string> environment)
    : m_environment(std::move(environment))
{
}

std::string BashTool::description() const
{
    return "Runs a shell command. The working directory persists between calls; shell variables do not. Default "
           "timeout 2 minutes, maximum 10. With run_in_background the command keeps running after the call returns "
           "(dev servers, watchers, long builds): read its output with BashOutput, stop it with KillShell, and you "
           "are told when it exits.";
}

JSONValue BashTool::inputSchema() const
{
    return JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "command", JSONValue::object({ { "type", "string" } }) },
                { "timeout",
                    JSONValue::object({ { "type", "integer" }, { "description", "Timeout in milliseconds (max 600000)" } }) },
                { "description",
                    JSONValue::object(
                        { { "type", "string" }, { "description", "Short description of what the command does" } }) },
                { "run_in_background",
                    JSONValue::object({ { "type", "boolean" },
                        { "description",
                            "Start the command and return at once with an id, instead of waiting for it to finish. It "
                            "has no timeout and does not change the working directory." } }) },
                { "dangerouslyDisableSandbox",
                    JSONValue::object({ { "type", "boolean" },
                        { "description",
                            "Run this command outside the sandbox. Only for a command that failed because the sandbox "
                            "blocked something it genuinely needs. It always asks the user first." } }) },
            }) },
        { "required", JSONValue::array({ "command" }) },
    });
}

ToolOutput BashTool::run(const JSONValue& input, const ToolContext& context, std::stop_token token) const
{
    auto commandValue = input["command"];
    const std::string* command = commandValue ? commandValue->asString() : nullptr;
    if (!command || !hasContent(*command))
        return ToolOutput::error("command is required");

    std::int64_t timeout = defaultTimeoutMilliseconds;
    if (auto value = input["timeout"]; value && value->intValue())
        timeout = std::clamp<std::int64_t>(*value->intValue(), 1, maxTimeoutMilliseconds);

    std::filesystem::path directory = context.shell->currentDirectory();
    std::filesystem::path temporary;
    try {
        temporary = userTemporaryFolder();
    } catch (const std::system_error& error) {
        return ToolOutput::error(std::string("The command was not run: ") + error.what());
    }
    RemoveOnExit workingFolderFile { temporary / ("zephra-cwd-" + UUID::random().upperText()) };

    auto environment = SpawnSupport::currentEnvironment();
    for (const auto& [key, value] : m_environment)
        environment[key] = value;
    environment = HostTools::withToolPath(std::move(environment));
    // With CDPATH a relative "cd" may land in another folder than the one
    // its permission was decided against.
    environment.erase("CDPATH");
    environment["PWD"] = directory.string();
    environment["TERM"] = "dumb";
    environment["PAGER"] = "cat";
    environment["GIT_PAGER"] = "cat";

    const SandboxPolicy* sandbox = isTrue(input, "dangerouslyDisableSandbox") ? nullptr : context.sandbox.get();
    if (sandbox && !sandbox->isAvailable(token))
        return ToolOutput::error("The sandbox is not available on this system (" + sandbox->executable
            + " is missing or cannot run here), so the command was not run. The user can allow it to run outside the "
              "sandbox: retry with dangerouslyDisableSandbox set to true.");

    if (isTrue(input, "run_in_background")) {
        if (!context.background)
            return ToolOutput::error("Running commands in the background is not available in this session. Run the "
                                     "command in the foreground instead.");
        SandboxPolicy::Wrapped program { shell, { "-c", *command }, nullptr, {} };
        if (sandbox)
            program = sandbox->wrap(shell, { "-c", *command }, {});
        auto descriptionValue = input["description"];
        std::optional<std::string> description;
        if (descriptionValue && descriptionValue->asString())
            description = *descriptionValue->asString();
        try {
            auto job = context.background->start(*command, description, program.executable, program.arguments,
                directory, environment, program.mountPoints, program.inheritedFiles);
            return ToolOutput("Started background command " + job.id + " (pid " + std::to_string(job.pid)
                    + "): " + *command + "\nRead its output with BashOutput (bash_id: \"" + job.id
                    + "\") and stop it with KillShell (shell_id: \"" + job.id
                    + "\"). You will be told when it exits on its own.",
                false);
        } catch (const BackgroundJobs::JobError& error) {
            return ToolOutput::error(std::string("Could not start the background command: ") + error.what());
        }
    }

    // The trap reports the folder the shell ends in; its path is quoted, so
    // any folder name works.
    std::string script = "trap " + shellquote::word("pwd > " + shellquote::word(workingFolderFile.path.string())) + " EXIT\n"
        + *command;
    SandboxPolicy::Wrapped program { shell, { "-c", script }, nullptr, {} };
    if (sandbox)
        program = sandbox->wrap(shell, { "-c", script }, { SandboxPath::canonical(workingFolderFile.path.string()) });

    ProcessRunner::Options options;
    options.executable = program.executable;
    options.arguments = program.arguments;
    options.directory = directory;
    options.environment = environment;
    options.timeout = static_cast<double>(timeout) / 1000;
    options.maxOutputBytes = maxOutputBytes;
    options.terminateGrace = stopGrace;
    options.inheritedFiles = program.inheritedFiles;
    auto result = ProcessRunner::run(options, token);
    program.mountPoints.reset();

    {
        // The shell writes one path; anything larger is not ours.
        std::optional<std::string> reported;
        try {
            reported = readFileIfPresent(workingFolderFile.path, 65536);
        } catch (const std::exception&) {
        }
        if (reported) {
            std::string folder = trailingText(*reported);
            std::error_code error;
            if (!folder.empty() && std::filesystem::is_directory(folder, error))
                context.shell->update(folder);
        }
    }

    std::string text = utf8::decodeLossy(result.output);
    // The prefix stops after the shown characters: no count of a huge output.
    std::string_view shown = text::graphemePrefix(text, shownCharacters);
    if (shown.size() < text.size()) {
        auto saved = temporary / ("zephra-bash-" + UUID::random().upperText() + ".txt");
        auto failure = saveOutput(saved, result.output);
        std::string sentence = failure ? "The full output could not be saved (" + *failure + ")."
            : result.truncated
            ? "The first " + std::to_string(maxOutputBytes / 1048576)
                + " MB of the output were saved (the rest was discarded) to: " + saved.string()
            : "Full output saved to: " + saved.string();
        text = std::string(shown) + "\n\n[Output truncated at "
            + std::to_string(shownCharacters) + " characters.]\n" + sentence;
    }
    if (text.empty())
        text = "(no output)";
    if (sandbox && result.exitCode != 0 && looksRefusedBySandbox(text, !sandbox->allowNetwork)) {
        text += "\n\n[sandbox] This command ran in a sandbox: it can write only inside the project and temporary "
                "folders, cannot read credential folders";
        if (!sandbox->allowNetwork)
            text += ", and has no network";
        text += ". If it needs more, tell the user why and retry with dangerouslyDisableSandbox set to true (the user "
                "is asked first).";
    }
    if (result.cancelled)
        return ToolOutput::error(text + "\nCommand was cancelled.");
    if (result.timedOut)
        return ToolOutput::error(text + "\nCommand timed out after " + std::to_string(timeout / 1000) + "s and was killed.");
    if (result.exitCode != 0)
        return ToolOutput::error(text + "\nExit code " + std::to_string(result.exitCode));
    return ToolOutput(text, false);
}

} // namespace zephra

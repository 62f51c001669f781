/*
 * Resolves a program name to a file and runs it without a shell, on the widened tool search path.
 * The PATH used for the lookup is the one the child receives, and the child runs with prompts and
 * optional git locks turned off. A run that could not start or was cancelled gives no result. A
 * timed-out or truncated run is still returned with its flags set, and its standard output is
 * decoded lossily as UTF-8.
 */
#include "ZephraAppKit/Inspector/SystemCommandRunner.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Settings/HostTools.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

std::optional<CommandResult> SystemCommandRunner::run(const std::string& executable,
    const std::vector<std::string>& arguments, const std::filesystem::path& folder, double timeout,
    std::stop_token token) const
{
    auto environment = ToolSearchPath::environment(SpawnSupport::currentEnvironment());
    std::optional<std::string> path;
    // PATH comes from the widened environment, so the lookup sees the same folders the child gets.
    if (auto found = environment.find("PATH"); found != environment.end())
        path = found->second;
    auto program = resolve(executable, path);
    // An unresolvable program or an early stop means nothing is started.
    if (!program || token.stop_requested())
        return std::nullopt;
    // These are set after the inherited environment is copied, so they override any value the app
    // itself had.
    environment["GIT_TERMINAL_PROMPT"] = "0";
    environment["GH_PROMPT_DISABLED"] = "1";
    environment["GIT_OPTIONAL_LOCKS"] = "0";
    auto output = CommandExecution::run(program->string(), arguments, folder, environment, timeout, outputCap,
        std::move(token));
    // Only cancellation drops the result; a timeout is reported through the result's timedOut
    // field.
    if (!output || output->cancelled)
        return std::nullopt;
    return CommandResult { output->status, utf8::decodeLossy(output->stdoutBytes), output->timedOut,
        output->truncated };
}

std::optional<std::filesystem::path> SystemCommandRunner::resolve(const std::string& executable,
    const std::optional<std::string>& path)
{
    if (executable.empty())
        return std::nullopt;
    // Any slash, as in "./tool", makes the name a path, resolved against this process's working
    // folder rather than the run's folder.
    if (executable.find('/') != std::string::npos) {
        struct stat info {};
        // Missing files, directories and files without execute permission are all refused.
        if (::stat(executable.c_str(), &info) != 0 || S_ISDIR(info.st_mode) || ::access(executable.c_str(), X_OK) != 0)
            return std::nullopt;
        return std::filesystem::path(executable);
    }
    // A bare name is searched for on `path`, which may be absent.
    if (auto found = ToolSearchPath::executable(executable, path))
        return std::filesystem::path(*found);
    return std::nullopt;
}

} // namespace zephra

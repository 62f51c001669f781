#include "ZephraCodeKit/Processes/ShellRunner.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraModelKit/Support/Cancellation.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <cmath>

namespace zephra {

namespace {

constexpr std::int64_t maxOutputBytes = 67108864;

std::string failureText(const std::string& output, std::int32_t exitCode, bool timedOut, double timeLimit)
{
    std::string text = timedOut ? "command timed out after " + std::to_string(static_cast<long long>(std::lround(timeLimit))) + "s"
                                : "command exited with code " + std::to_string(exitCode);
    if (!output.empty())
        text += ": " + output;
    return text;
}

}

ShellCommandFailure::ShellCommandFailure(std::string output, std::int32_t exitCode, bool timedOut, double timeLimit)
    : std::runtime_error(failureText(output, exitCode, timedOut, timeLimit))
    , m_output(std::move(output))
    , m_exitCode(exitCode)
    , m_timedOut(timedOut)
{
}

ShellCommandFunction shellRunner(std::filesystem::path directory, ProcessEnvironment environment, double timeLimit)
{
    return [directory = std::move(directory), environment = std::move(environment), timeLimit](
               const std::string& command, std::stop_token token) -> std::string {
        ProcessRunner::Options options;
        options.executable = "/bin/bash";
        options.arguments = { "-c", command };
        options.directory = directory;
        options.environment = environment;
        options.timeout = timeLimit;
        options.maxOutputBytes = maxOutputBytes;
        ProcessResult result = ProcessRunner::run(options, token);
        if (result.cancelled)
            throw CancellationError();
        std::string output = utf8::decodeLossy(result.output);
        if (result.timedOut || result.exitCode != 0)
            throw ShellCommandFailure(std::move(output), result.exitCode, result.timedOut, timeLimit);
        return output;
    };
}

} // namespace zephra

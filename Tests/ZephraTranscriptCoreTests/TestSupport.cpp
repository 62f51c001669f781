/*
 * Test helpers. runProgram starts an external program through ProcessRunner, with the C locale and
 * with git kept from searching above the working folder, and returns its exit code and standard
 * output. countingUUIDs returns an id source whose ids differ only in their last byte, which grows
 * by one on each call.
 */
#include "ZephraTranscriptCoreTests/TestSupport.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"
#include "ZephraCodeKit/Processes/SpawnSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace zephra::testing {

ProgramOutput runProgram(const std::string& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& directory, const std::string& input)
{
    ProcessRunner::Options options;
    options.executable = program;
    // A copy in one of these folders is preferred, and the first folder that has it wins;
    // otherwise the bare name is passed on as given.
    for (const char* folder : { "/usr/bin/", "/bin/", "/usr/local/bin/" })
        if (std::filesystem::exists(std::string(folder) + program)) {
            options.executable = std::string(folder) + program;
            break;
        }
    options.arguments = arguments;
    options.directory = directory;
    options.environment = SpawnSupport::currentEnvironment();
    // git stops looking for a repository at this folder, so a test never sees the repository that
    // encloses its scratch folder.
    options.environment["GIT_CEILING_DIRECTORIES"] = directory.string();
    // The C locale keeps program messages and sort order the same on every machine.
    options.environment["LC_ALL"] = "C";
    options.timeout = 300; // only catches a hang
    options.discardStderr = true;
    // Standard input is set only when there is input to send.
    if (!input.empty())
        options.standardInput = input;
    ProcessResult result = ProcessRunner::run(options);
    return { result.exitCode, result.output };
}

UUIDSource countingUUIDs()
{
    // The counter is shared, so every copy of the returned function draws from one count.
    auto next = std::make_shared<std::uint8_t>(0);
    return [next] {
        std::array<std::uint8_t, 16> bytes {};
        // These two bytes set the UUID version 4 and variant bits. The last byte wraps to zero
        // after 255 calls.
        bytes[6] = 0x40;
        bytes[8] = 0x80;
        bytes[15] = ++*next;
        return UUID(bytes);
    };
}

} // namespace zephra::testing

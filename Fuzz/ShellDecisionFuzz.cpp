// The shell analysis and the permission decision of a Bash call: every line
// gets an answer (no crash, no hang, bounded memory), the analysis stays
// linear in the line, and a line the analysis cut short never runs unasked.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Permissions/PermissionEngine.h"

#include <filesystem>

using namespace zephra;

namespace {

// A small project below the fuzzer's working folder.
const std::filesystem::path& project()
{
    static const std::filesystem::path root = [] {
        auto folder = std::filesystem::current_path() / "fuzz-shell-project";
        std::filesystem::create_directories(folder / "src");
        std::filesystem::create_directories(folder / "home");
        return std::filesystem::canonical(folder);
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line = fuzz::bytes(data, size);
    auto analysis = ShellCommand::analyze(line);
    // Each subcommand ends at a character of its own (";", "|", a line feed…)
    // or ends a substitution or a here-document line, whose text its parent's
    // subcommand holds too: at most two per character.
    fuzz::require(analysis.subcommands.size() <= 2 * line.size() + 1 || analysis.isTruncated,
        "more subcommands than twice the line's characters");
    fuzz::require(analysis.operandsFromInput.size() == analysis.subcommands.size(),
        "operand flags not parallel to the subcommands");
    for (auto mode : { PermissionMode::defaultMode, PermissionMode::acceptEdits, PermissionMode::bypassPermissions }) {
        PermissionEngine engine({}, mode, project(), {}, project() / "home");
        auto decision = engine.decide({ "Bash", std::string(line), false });
        if (analysis.isTruncated)
            fuzz::require(decision.behavior != PermissionBehavior::allow, "a truncated analysis was allowed");
    }
    return 0;
}

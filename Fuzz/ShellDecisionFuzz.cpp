// The shell analysis and the permission decision of a Bash call: every line
// gets an answer (no crash, no hang, bounded memory), the analysis stays
// linear in the line, a line the analysis cut short never runs unasked, and
// the simple commands of an analysable line are stable under a second reading.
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
    // Wrappers and substitutions are analysed again inside their parents, so
    // nesting multiplies the work; the analysis's work bound (16 bytes per
    // byte of the line plus 16 KiB, at most 4,096 subcommands) keeps it linear
    // and must hold on every path, or the line counts as cut short.
    std::size_t analysed = 0;
    for (const auto& subcommand : analysis.subcommands)
        analysed += subcommand.size();
    fuzz::require(analysis.isTruncated || (analysis.subcommands.size() <= 4096 && analysed <= 16 * line.size() + 16384),
        "the analysis went past its work bound without saying so");
    fuzz::require(analysis.operandsFromInput.size() == analysis.subcommands.size(),
        "operand flags not parallel to the subcommands");
    // An analysable line was cut where bash cuts it: each of its simple
    // commands, read again on its own, is one simple command, itself.
    if (analysis.isAnalyzable) {
        for (const auto& subcommand : analysis.subcommands) {
            auto again = ShellCommand::analyze(subcommand);
            fuzz::require(!again.subcommands.empty() && again.subcommands.front() == subcommand,
                "a simple command of an analysable line reads differently on its own");
        }
    }
    for (auto mode : { PermissionMode::defaultMode, PermissionMode::acceptEdits, PermissionMode::bypassPermissions }) {
        PermissionEngine engine({}, mode, project(), {}, project() / "home");
        auto decision = engine.decide({ "Bash", std::string(line), false });
        if (analysis.isTruncated)
            fuzz::require(decision.behavior != PermissionBehavior::allow, "a truncated analysis was allowed");
    }
    return 0;
}

/*
 * Moves each host argument into the engine configuration and fills the two optional ones: the
 * worktrees folder derived from the home, and a fresh ModelSelection for modelName. Fields with no
 * argument, such as terminal, asker, webSearch, mcpRemoteConnector, mcpInBackground and
 * suggestsNextSteps, keep their declared defaults.
 */
#include "ZephraCodeKit/Engine/EngineConfiguration.h"

#include "ZephraCodeKit/MCP/MCPRemoteConnector.h"
#include "ZephraCodeKit/Settings/AppLocations.h"

#include <cstdlib>

namespace zephra {

// The fallbacks read the members homeDirectory and modelName, not the moved-from arguments. This
// works only because those members are declared, and so initialized, before worktreesDirectory and
// modelSelection.
EngineConfiguration::EngineConfiguration(Arguments arguments)
    : projectDirectory(std::move(arguments.projectDirectory))
    , homeDirectory(std::move(arguments.homeDirectory))
    , dataDirectory(std::move(arguments.dataDirectory))
    , modelName(std::move(arguments.modelName))
    , contextWindow(arguments.contextWindow)
    , contextWindowFor(std::move(arguments.contextWindowFor))
    , compactionCeiling(arguments.compactionCeiling)
    , permissionMode(arguments.permissionMode)
    , trustProject(arguments.trustProject)
    , schedulerEnabled(arguments.schedulerEnabled)
    , worktreesDirectory(arguments.worktreesDirectory ? std::move(*arguments.worktreesDirectory)
                                                      : defaultWorktreesDirectory(homeDirectory))
    , providerFactory(std::move(arguments.providerFactory))
    , modelSelection(arguments.modelSelection ? std::move(arguments.modelSelection)
                                              : std::make_shared<ModelSelection>(modelName))
    , mcpCredentialStore(std::move(arguments.mcpCredentialStore))
    , mcpURLSession(std::move(arguments.mcpURLSession))
    , sandbox(std::move(arguments.sandbox))
    , approver(std::move(arguments.approver))
    , approveMCPServer(std::move(arguments.approveMCPServer))
    , autoClassifierModel(std::move(arguments.autoClassifierModel))
    , extraInstructions(std::move(arguments.extraInstructions))
    , maxTurns(arguments.maxTurns)
    , environment(std::move(arguments.environment))
{
}

std::filesystem::path EngineConfiguration::defaultWorktreesDirectory(const std::filesystem::path& home)
{
    // $XDG_DATA_HOME belongs to the user running us: it counts only for that
    // user's own home, so a session with another home keeps out of it.
    std::filesystem::path dataHome = home / ".local" / "share";
    const char* ownHome = std::getenv("HOME");
    // The comparison is lexical, so "/home/a/../a" matches "/home/a" but a symlinked home does
    // not. getenv returning null keeps the home-based folder.
    if (ownHome && std::filesystem::path(ownHome).lexically_normal() == home.lexically_normal())
        dataHome = AppLocations::applicationSupportDirectory();
    // An unmatched home yields home/.local/share/<supportFolderName>/Worktrees.
    return dataHome / std::string(AppLocations::supportFolderName) / "Worktrees";
}

} // namespace zephra

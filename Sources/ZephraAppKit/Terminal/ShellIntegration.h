#pragma once

#include "ZephraAppKit/Terminal/ShellLaunch.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zephra {

// How a tab's shell starts: zsh and bash get start-up files of ours that read
// the user's own and then install hooks printing OSC 133 marks tagged with
// the tab's nonce:
//   ESC ] 133;A;zephra=<nonce> BEL                         a prompt follows
//   ESC ] 133;C;zephra=<nonce>;zephra_cmd64=<b64>;zephra_cwd64=<b64> BEL
//                                                          a command line runs
//   ESC ] 133;D;<status>;zephra=<nonce> BEL                it ended
namespace ShellIntegration {

using Files = std::map<std::string, std::string>;

// The login shell of the real user from the password database, else
// "/bin/zsh".
std::string userShell();

// Writes the integration files for zsh or bash (rewritten for every tab)
// and says how to start `shell`. Throws the file system's error.
ShellLaunch launch(const std::string& shell, const std::filesystem::path& home, const std::filesystem::path& support,
    const std::optional<std::string>& userZDOTDIR);

const Files& zshFiles();
const std::string& bashScript();

// Each file written atomically with permissions 0644.
void write(const Files& files, const std::filesystem::path& folder);

} // namespace ShellIntegration

} // namespace zephra

#pragma once

#include "ZephraCodeKit/Processes/ShellRunner.h"
#include "ZephraCodeKit/Skills/Skill.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Fills a skill's body for one use: its folder and the user's arguments go
// into the placeholders, and "```!" / "!`…`" shell blocks are replaced by
// their commands' output (or by a notice when the skill may not run them).
namespace SkillRenderer {

extern const std::string_view shellDisabledNotice;

// Never fails: a failing command's report takes the block's place.
// CancellationError when the token stops a command.
std::string render(const Skill& skill, const std::string& arguments, const ShellCommandFunction& runShell,
    std::stop_token token = {});

// `shell` itself when allowed, else a runner that answers every command
// with `shellDisabledNotice` and runs nothing.
ShellCommandFunction runner(bool allowed, ShellCommandFunction shell);

// The user message that runs the skill as a slash command.
std::string invocation(const Skill& skill, const std::string& rendered, const std::string& arguments);

// Words as a shell would split them: quotes group, backslashes escape.
std::vector<std::string> splitArguments(std::string_view arguments);


} // namespace SkillRenderer

} // namespace zephra

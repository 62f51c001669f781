/*
 * Builds the start-up files that make zsh and bash print the tab's nonce-tagged OSC 133 marks, and
 * decides how each tab's shell process is started. For zsh, launch points ZDOTDIR at a folder of
 * our files. Each of them sources the user's file of the same name from ZEPHRA_USER_ZDOTDIR (else
 * HOME), .zshrc then adds the hooks, and .zlogin hands ZDOTDIR back to the user's folder. For
 * bash, one rc file passed with --rcfile sources the profile files itself and wires its hooks
 * through PROMPT_COMMAND and a DEBUG trap. Any other shell starts as a login shell without
 * integration, and the files are rewritten on every launch.
 */
#include "ZephraAppKit/Terminal/ShellIntegration.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/UTF8.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace zephra::ShellIntegration {

namespace {

// Each line gets its own trailing newline, so every script ends with one; {"a", "b"} gives
// "a\nb\n".
std::string lines(std::initializer_list<std::string_view> all)
{
    std::string text;
    for (auto line : all) {
        text += line;
        text += '\n';
    }
    return text;
}

// While the user's `name` file is sourced, ZDOTDIR names the user's folder, so their files find
// their own neighbours. Afterwards any ZDOTDIR the file set is saved into ZEPHRA_USER_ZDOTDIR for
// the next block. Ours is then put back so zsh goes on reading our next start-up file.
std::string sourcingBlock(std::string_view name)
{
    std::string file(name);
    return lines({
        "__zephra_ours=\"$ZDOTDIR\"",
        "ZDOTDIR=\"${ZEPHRA_USER_ZDOTDIR:-$HOME}\"",
        "[[ -f \"$ZDOTDIR/" + file + "\" ]] && source \"$ZDOTDIR/" + file + "\"",
        "ZEPHRA_USER_ZDOTDIR=\"$ZDOTDIR\"",
        "ZDOTDIR=\"$__zephra_ours\"",
        "unset __zephra_ours",
    });
}

// precmd prints D only when preexec set __zephra_running, so a prompt with no command in between
// gets A alone. The ${…:#name} filters drop an earlier copy of each hook, so sourcing twice never
// registers it twice. base64 output has its newlines stripped so the value stays inside one field.
const std::string zshHooks = lines({
    "# Só as marcas com o nonce desta aba contam (as de outra integração passam como texto); os filhos não o herdam.",
    "typeset -g __zephra_nonce=\"$ZEPHRA_TERMINAL_NONCE\"",
    "unset ZEPHRA_TERMINAL_NONCE",
    "__zephra_b64() { printf %s \"$1\" | /usr/bin/base64 | /usr/bin/tr -d '\\n' }",
    "__zephra_precmd() {",
    "  local code=$?",
    "  if [[ -n \"$__zephra_running\" ]]; then",
    "    printf '\\e]133;D;%s;zephra=%s\\a' \"$code\" \"$__zephra_nonce\"",
    "    __zephra_running=",
    "  fi",
    "  printf '\\e]133;A;zephra=%s\\a' \"$__zephra_nonce\"",
    "}",
    "__zephra_preexec() {",
    "  __zephra_running=1",
    "  # O comando vai cortado em 4 KB: a marca inteira cabe no limite de quem a lê.",
    "  printf '\\e]133;C;zephra=%s;zephra_cmd64=%s;zephra_cwd64=%s\\a' \"$__zephra_nonce\" "
    "\"$(__zephra_b64 \"${1[1,4096]}\")\" \"$(__zephra_b64 \"$PWD\")\"",
    "}",
    "# O nosso precmd roda primeiro (precisa do $? do comando); o preexec por último.",
    "precmd_functions=(__zephra_precmd ${precmd_functions:#__zephra_precmd})",
    "preexec_functions=(${preexec_functions:#__zephra_preexec} __zephra_preexec)",
});

// The command line of a mark comes from the newest history entry. Settings
// that keep lines out of the history (ignorespace, ignoreboth, HISTIGNORE,
// history switched off) would leave the previous command there, so while a
// line is read everything is recorded; once the line is taken the user's
// settings come back and a line they would have kept out is deleted again.
const std::string bashScript_ = lines({
    "[ -f /etc/profile ] && . /etc/profile",
    "if [ -f \"$HOME/.bash_profile\" ]; then . \"$HOME/.bash_profile\"",
    "elif [ -f \"$HOME/.bashrc\" ]; then . \"$HOME/.bashrc\"",
    "fi",
    "__zephra_nonce=\"$ZEPHRA_TERMINAL_NONCE\"",
    "unset ZEPHRA_TERMINAL_NONCE",
    "__zephra_ready=",
    "__zephra_b64() { printf %s \"$1\" | /usr/bin/base64 | /usr/bin/tr -d '\\n'; }",
    "# Enquanto a linha é lida, o histórico guarda tudo (ignorespace, ignoreboth, HISTIGNORE e o histórico",
    "# desligado deixariam o comando anterior na marca); depois voltam os ajustes do usuário.",
    "__zephra_hold_history() {",
    "  __zephra_saved_hc=$HISTCONTROL",
    "  __zephra_saved_hi=$HISTIGNORE",
    "  __zephra_saved_ho=",
    "  case :$SHELLOPTS: in *:history:*) __zephra_saved_ho=1 ;; esac",
    "  local hc=\":$HISTCONTROL:\"",
    "  hc=${hc//:ignoreboth:/:ignoredups:}",
    "  hc=${hc//:ignorespace:/:}",
    "  hc=${hc#:}",
    "  HISTCONTROL=${hc%:}",
    "  HISTIGNORE=",
    "  set -o history",
    "  __zephra_last=$(HISTTIMEFORMAT= builtin history 1)",
    "}",
    "__zephra_hidden() {",
    "  [ -n \"$__zephra_saved_ho\" ] || return 0",
    "  case :$__zephra_saved_hc: in *:ignorespace:*|*:ignoreboth:*) case $1 in \" \"*) return 0 ;; esac ;; esac",
    "  local - IFS=: pattern",
    "  set -f",
    "  for pattern in $__zephra_saved_hi; do [[ $1 == $pattern ]] && return 0; done",
    "  return 1",
    "}",
    "__zephra_release_history() {",
    "  local entry",
    "  entry=$(HISTTIMEFORMAT= builtin history 1)",
    "  __zephra_line=$(printf '%s\\n' \"$entry\" | /usr/bin/sed '1s/^ *[0-9]*[* ] //')",
    "  HISTCONTROL=$__zephra_saved_hc",
    "  HISTIGNORE=$__zephra_saved_hi",
    "  if [ \"$entry\" != \"$__zephra_last\" ] && __zephra_hidden \"$__zephra_line\"; then builtin history -d -1; fi",
    "  [ -n \"$__zephra_saved_ho\" ] || set +o history",
    "}",
    "# O DEBUG trap roda antes de cada comando simples, inclusive os do PROMPT_COMMAND: só o primeiro depois do",
    "# prompt é o comando do usuário (`__zephra_ready` liga no fim do PROMPT_COMMAND e desliga no começo).",
    "__zephra_preexec() {",
    "  [ -n \"$__zephra_ready\" ] || return",
    "  __zephra_ready=",
    "  __zephra_release_history",
    "  [ \"$BASH_COMMAND\" = \"__zephra_prompt_start\" ] && return",
    "  __zephra_running=1",
    "  printf '\\e]133;C;zephra=%s;zephra_cmd64=%s;zephra_cwd64=%s\\a' \"$__zephra_nonce\" "
    "\"$(__zephra_b64 \"${__zephra_line:0:4096}\")\" \"$(__zephra_b64 \"$PWD\")\"",
    "}",
    "__zephra_prompt_start() {",
    "  local code=$?",
    "  __zephra_ready=",
    "  if [ -n \"$__zephra_running\" ]; then printf '\\e]133;D;%s;zephra=%s\\a' \"$code\" \"$__zephra_nonce\"; "
    "__zephra_running=; fi",
    "  return $code",
    "}",
    "__zephra_prompt_end() {",
    "  printf '\\e]133;A;zephra=%s\\a' \"$__zephra_nonce\"",
    "  __zephra_hold_history",
    "  __zephra_ready=1",
    "}",
    "PROMPT_COMMAND=\"__zephra_prompt_start${PROMPT_COMMAND:+;$PROMPT_COMMAND};__zephra_prompt_end\"",
    "trap '__zephra_preexec' DEBUG",
});

// .zshrc first moves a HISTFILE that still names .zsh_history in our folder (ZDOTDIR at that
// point) to the user's folder, before their .zshrc runs. .zlogin, the last login file zsh reads,
// ends by handing ZDOTDIR back to the user.
Files makeZshFiles()
{
    return {
        { ".zshenv", sourcingBlock(".zshenv") },
        { ".zprofile", sourcingBlock(".zprofile") },
        { ".zshrc",
            lines({ "[[ \"$HISTFILE\" == \"$ZDOTDIR/.zsh_history\" ]] && "
                    "HISTFILE=\"${ZEPHRA_USER_ZDOTDIR:-$HOME}/.zsh_history\"" })
                + sourcingBlock(".zshrc") + zshHooks },
        { ".zlogin", sourcingBlock(".zlogin") + lines({ "ZDOTDIR=\"$ZEPHRA_USER_ZDOTDIR\"" }) },
    };
}

} // namespace

// Built once on first use by a function-local static, then shared by every call.
const Files& zshFiles()
{
    static const Files files = makeZshFiles();
    return files;
}

const std::string& bashScript()
{
    return bashScript_;
}

// getpwuid_r fills `entry` with strings stored in `buffer`; sysconf gives its size, or -1 when
// there is no fixed limit, hence 16384. The entry's shell must be non-empty valid UTF-8, and the
// SHELL fallback must also be an absolute path.
std::string userShell()
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell) {
        std::string_view shell(found->pw_shell);
        if (!shell.empty() && utf8::isValid(shell))
            return std::string(shell);
    }
    // No usable entry: the shell this session runs, else bash, which every
    // Linux system has (zsh often is not installed).
    if (const char* shell = std::getenv("SHELL"); shell && *shell == '/' && utf8::isValid(shell))
        return shell;
    return "/bin/bash";
}

void write(const Files& files, const std::filesystem::path& folder)
{
    // Parent folders are created too; a folder that already exists is not an error.
    std::filesystem::create_directories(folder);
    for (const auto& [name, content] : files)
        writeFileAtomically(folder / name, content, 0644);
}

ShellLaunch launch(const std::string& shell, const std::filesystem::path& home, const std::filesystem::path& support,
    const std::optional<std::string>& userZDOTDIR)
{
    // Only the file name decides: "/usr/local/bin/zsh" and "/bin/zsh" both get zsh integration,
    // but "zsh5" gets none.
    std::string name = std::filesystem::path(shell).filename().string();
    ShellLaunch result;
    result.executable = shell;
    if (name == "zsh") {
        auto folder = support / "terminal-integration" / "zsh";
        write(zshFiles(), folder);
        // A zeroth argument starting with '-' is the traditional login-shell marker; -l asks for
        // the same.
        result.arguments = { "-zsh", "-l" };
        result.extraEnvironment["ZDOTDIR"] = folder.string();
        // The sourcing blocks read the user's files from this folder: their own ZDOTDIR when one
        // is given, else the home folder.
        result.extraEnvironment["ZEPHRA_USER_ZDOTDIR"] = userZDOTDIR.value_or(home.string());
        result.hasIntegration = true;
        result.bracketedPaste = true;
    } else if (name == "bash") {
        auto folder = support / "terminal-integration" / "bash";
        write({ { "rc", bashScript() } }, folder);
        // With --rcfile and -i, bash is interactive but not a login shell and reads our rc instead
        // of ~/.bashrc; the rc sources /etc/profile and the user's profile itself.
        result.arguments = { "bash", "--rcfile", (folder / "rc").string(), "-i" };
        result.extraEnvironment["BASH_SILENCE_DEPRECATION_WARNING"] = "1";
        result.hasIntegration = true;
        result.bracketedPaste = false;
    } else {
        // hasIntegration stays false, so no marks are expected from this shell.
        result.arguments = { "-" + name, "-l" };
    }
    return result;
}

} // namespace zephra::ShellIntegration

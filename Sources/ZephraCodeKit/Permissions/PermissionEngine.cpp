/*
 * Decides whether a tool call runs, asks the user or is refused. decide sends shell commands to
 * decideBash, file tools to decidePath and every other tool to decideGeneric; a path rule whose
 * regex runs past its limit turns into an ask, or a deny in dontAsk. For a shell line, placeOf
 * first works out every folder its subcommands may run in. Each subcommand is then checked against
 * deny rules, hidden reads of denied files, recursive reads, critical removals, and the read-only
 * or in-project file-command tests, all sharing one RealPaths per line. Path answers come from the
 * PathPolicy held in `paths`, and deny rules are consulted before ask rules, ask rules before
 * allow rules.
 */
#include "ZephraCodeKit/Permissions/PermissionEngine.h"

#include "ZephraCodeKit/Permissions/SedScript.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraModelKit/Support/Regex.h"

#include <algorithm>
#include <array>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace zephra {

namespace {

using Word = ShellCommand::Word;

template<std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Tools that decideGeneric allows in every mode once no rule has matched them.
constexpr std::array<std::string_view, 12> noPromptTools { "TodoWrite", "AskUserQuestion", "perguntar_usuario",
    "Agent", "ToolSearch", "CronList", "CronCreate", "CronDelete", "WebSearch", "BashOutput", "KillShell",
    "ReadTerminal" };
// Commands isReadOnly may spare, and only when every path operand lies in the project and the
// option checks there pass; "cd" is listed so that a lone change of folder can count as read-only.
constexpr std::array<std::string_view, 14> readOnlyCommands { "ls", "cat", "echo", "pwd", "head", "tail", "grep",
    "find", "wc", "which", "diff", "stat", "du", "cd" };
// git verbs taken as only reading the repository. isReadOnly still rejects their options that run
// programs or read an order file, and readDenyCovering inspects their arguments.
constexpr std::array<std::string_view, 10> readOnlyGit { "status", "diff", "log", "show", "rev-parse", "ls-files",
    "blame", "describe", "shortlog", "ls-tree" };
// Commands that acceptEdits may allow when all their operands exist inside the project and none is
// protected.
constexpr std::array<std::string_view, 7> fileCommands { "mkdir", "touch", "rm", "rmdir", "mv", "cp", "sed" };
// Commands whose non-option words readDenyCovering treats as files they read.
constexpr std::array<std::string_view, 12> fileReaders { "cat", "head", "tail", "less", "more", "grep", "sed", "awk",
    "bat", "nl", "rg", "diff" };
// find primaries that delete, run programs or write to a named file; any one of them makes find no
// longer read-only.
constexpr std::array<std::string_view, 9> findActions { "-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint",
    "-fprint0", "-fprintf", "-fls" };
// git options that run an external program or write a file; bare or with "=value", they make a git
// verb not read-only.
constexpr std::array<std::string_view, 3> gitRunners { "--output", "--ext-diff", "--textconv" };
// The only arguments with which "git branch" counts as just listing branches.
constexpr std::array<std::string_view, 6> gitBranchArguments { "-a", "-r", "-v", "-vv", "--list", "--show-current" };

bool isReadTool(std::string_view tool) { return tool == "Read" || tool == "Glob" || tool == "Grep"; }

// stat follows links, so a dangling link counts as missing here and in isDirectory.
bool exists(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The word's text when its final value is known from the text: "$HOME" and
// "$HOME/…" are left for the path policy to expand.
std::optional<std::string> expandedText(const Word& word)
{
    // "~+", "~-" and "~N" name the working, previous and stacked folders.
    if (word.text.size() > 1 && word.text.front() == '~') {
        char second = word.text[1];
        if (second == '+' || second == '-' || (second >= '0' && second <= '9'))
            return std::nullopt;
    }
    // A word without expansions already has its final value.
    if (!word.expands)
        return word.text;
    std::string_view rest;
    if (word.text == "$HOME")
        rest = {};
    else if (word.text.starts_with("$HOME/"))
        rest = std::string_view(word.text).substr(6);
    else
        return std::nullopt;
    // Any further expansion, brace, escape or command substitution after "$HOME/" makes the value
    // unknown; e.g. "$HOME/src" passes but "$HOME/$X" does not.
    if (rest.find_first_of("${\\`") != std::string_view::npos)
        return std::nullopt;
    return word.text;
}

// Collects every word from index `from` on that is not an option, plus the value after "=" of
// options such as "--file=x". Options without "=" are dropped, so a value given as the next word,
// as in "-f x", is kept as an operand. e.g. {"-n", "--exclude=a", "b"} gives {"a", "b"};
// "--exclude=" with nothing after "=" adds nothing.
std::vector<Word> pathOperands(const std::vector<Word>& words, std::size_t from)
{
    std::vector<Word> operands;
    for (std::size_t i = from; i < words.size(); ++i) {
        const auto& word = words[i];
        if (!word.text.starts_with('-')) {
            operands.push_back(word);
            continue;
        }
        auto equals = word.text.find('=');
        if (equals != std::string::npos && equals + 1 < word.text.size())
            operands.push_back({ word.text.substr(equals + 1), word.expands, word.globs });
    }
    return operands;
}

// Whether a glob name matches every name in a folder. Once bracket groups, "*" and "?" are
// removed, nothing may remain, or only a single ".", as for ".*". e.g. "*", "?*" and "[a-z]*"
// count, "*.txt" does not, and a name without any wildcard never counts.
bool matchesEveryName(std::string_view name)
{
    if (name.find_first_of("*?[") == std::string_view::npos)
        return false;
    std::string rest;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A bracket group counts as a wildcard; an unclosed "[" falls through and is kept as a
        // literal character.
        if (name[i] == '[') {
            auto close = name.find(']', i + 1);
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        }
        if (name[i] != '*' && name[i] != '?')
            rest += name[i];
    }
    return rest.empty() || rest == ".";
}

// Bash looks a "cd" target up in CDPATH unless it starts with "/", "." or
// "..", and "~" and "$HOME" are expanded to absolute paths first.
bool searchesCDPATH(std::string_view target)
{
    if (target.starts_with('/') || target.starts_with('~') || target == "$HOME" || target.starts_with("$HOME/"))
        return false;
    return !(target == "." || target == ".." || target.starts_with("./") || target.starts_with("../"));
}

// The text after the last "/", so "/usr/bin/rm" gives "rm"; used to see through program paths and
// wrappers.
std::string_view baseNameOf(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view lastComponent(std::string_view text, std::string_view& parent)
{
    while (text.ends_with('/'))
        text.remove_suffix(1);
    auto slash = text.rfind('/');
    if (slash == std::string_view::npos) {
        parent = {};
        return text;
    }
    parent = text.substr(0, slash);
    if (parent.empty())
        parent = "/";
    return text.substr(slash + 1);
}

} // namespace

PermissionEngine::PermissionEngine(std::vector<PermissionRuleEntry> rules, PermissionMode mode,
    std::filesystem::path workingDirectory, std::vector<std::filesystem::path> additionalDirectories,
    std::filesystem::path homeDirectory)
    : rules(std::move(rules))
    , mode(mode)
    , paths(std::move(workingDirectory), std::move(homeDirectory), std::move(additionalDirectories))
{
}

// Replaces the policy with one deciding against the new folder. While no shell folder has been
// set, shellPath follows this folder too.
void PermissionEngine::setWorkingDirectory(const std::filesystem::path& workingDirectory)
{
    paths = paths.withWorkingDirectory(workingDirectory);
}

PermissionDecision PermissionEngine::decide(const ToolCall& call) const
{
    // Any RegexLimitError thrown while matching path rules anywhere below decideByKind ends up
    // here. Outside dontAsk, even bypassPermissions asks in that case.
    try {
        return decideByKind(call);
    } catch (const RegexLimitError&) {
        // A path rule whose match could not be decided in time may be a deny
        // rule: nothing is allowed on it, and the turn goes on.
        if (mode == PermissionMode::dontAsk)
            return { PermissionBehavior::deny, "Modo dontAsk: regra de caminho não pôde ser avaliada" };
        return { PermissionBehavior::ask, "Regra de caminho não pôde ser avaliada (padrão complexo demais)" };
    }
}

PermissionDecision PermissionEngine::decideByKind(const ToolCall& call) const
{
    // In bypassPermissions ask rules do not apply. The call is decided again on a copy without
    // them, so deny and allow rules still hold; the copy has no ask rules left, so this recursion
    // goes only one level deep.
    if (mode == PermissionMode::bypassPermissions) {
        auto isAsk = [](const PermissionRuleEntry& entry) { return entry.behavior == PermissionBehavior::ask; };
        if (std::any_of(rules.begin(), rules.end(), isAsk)) {
            auto copy = *this;
            std::erase_if(copy.rules, isAsk);
            return copy.decide(call);
        }
    }
    // Bash subcommands may be spared as read-only or as in-project edits; RunInTerminal passes
    // false, so only allow rules spare its subcommands.
    if (call.tool == "Bash")
        return decideBash(call.primary.value_or(""), true);
    if (call.tool == "RunInTerminal")
        return decideBash(call.primary.value_or(""), false);
    // Read, Glob, Grep, Edit, Write, NotebookEdit and MultiEdit are decided by the path they name.
    if (auto kind = pathToolKindOf(call.tool))
        return decidePath(call, *kind);
    return decideGeneric(call);
}

PermissionDecision PermissionEngine::decideGeneric(const ToolCall& call) const
{
    // Rules are scanned by severity rather than list order: any matching deny rule wins over ask
    // and allow rules, wherever they stand. Without a match, noPromptTools run, and otherwise the
    // mode decides; the default ask is classifiable.
    for (auto behavior : { PermissionBehavior::deny, PermissionBehavior::ask, PermissionBehavior::allow }) {
        for (const auto& entry : rules) {
            if (entry.behavior != behavior || !entry.rule.matches(call))
                continue;
            switch (behavior) {
            case PermissionBehavior::deny:
                return { PermissionBehavior::deny, "Regra deny: " + describe(entry.rule) };
            case PermissionBehavior::ask:
                return { PermissionBehavior::ask, "Regra ask: " + describe(entry.rule) };
            case PermissionBehavior::allow:
                return { PermissionBehavior::allow, "Regra allow: " + describe(entry.rule) };
            }
        }
    }
    if (isOneOf(call.tool, noPromptTools))
        return { PermissionBehavior::allow, "Ferramenta sem prompt" };
    switch (mode) {
    case PermissionMode::dontAsk:
        return { PermissionBehavior::deny, "Modo dontAsk: não está pré-aprovado" };
    case PermissionMode::bypassPermissions:
        return { PermissionBehavior::allow, "Modo bypassPermissions" };
    default:
        return { PermissionBehavior::ask, call.tool + " pede confirmação", true };
    }
}

// The folders a line's commands may run in: the shell's folder, and every
// folder a "cd" of the line may move to (any command may run after any
// "cd" once loops, functions or traps are involved, and a subshell's "cd"
// does not last, so all of them count).
PermissionEngine::Place PermissionEngine::placeOf(const ShellCommand::Analysis& analysis,
    const std::vector<Words>& words) const
{
    // Starts from the shell's folder alone; each "cd" below adds folders to the list rather than
    // replacing them.
    Place place = startPlace();
    // With more than eight possible folders, the place is given up as unknown.
    constexpr std::size_t bound = 8;
    // Builtins that can assign, read into or remove variables by name. "source", "." and "eval"
    // may set anything, so for them every argument counts.
    static constexpr std::array<std::string_view, 14> setters { "export", "declare", "typeset", "local", "readonly",
        "read", "unset", "mapfile", "readarray", "printf", "getopts", "source", ".", "eval" };
    // The Bash tool's shell starts without CDPATH; once the line may set it,
    // "cd name" may go to a folder CDPATH lists instead.
    bool cdPathMayBeSet = false;
    for (const auto& command : words) {
        std::size_t at = 0;
        // Leading assignments: "HOME=…" may change what "~" means for later commands, and
        // "CDPATH=…" makes bare cd names searched.
        while (at < command.size() && ShellCommand::isAssignment(command[at].text)) {
            if (command[at].text.starts_with("HOME=") || command[at].text.starts_with("HOME+="))
                place.homeMayChange = true;
            if (command[at].text.starts_with("CDPATH=") || command[at].text.starts_with("CDPATH+="))
                cdPathMayBeSet = true;
            ++at;
        }
        if (at >= command.size())
            continue;
        const auto& name = command[at].text;
        // Any argument that expands, and every argument of source or ".", may set HOME or CDPATH;
        // otherwise the name must appear in the argument's text. e.g. "export HOME=/tmp" marks
        // home as changeable, "export PATH=x" does not.
        if (isOneOf(name, setters)) {
            for (auto i = at + 1; i < command.size(); ++i) {
                bool any = command[i].expands || name == "source" || name == ".";
                if (any || command[i].text.find("HOME") != std::string::npos)
                    place.homeMayChange = true;
                if (any || command[i].text.find("CDPATH") != std::string::npos)
                    cdPathMayBeSet = true;
            }
        }
        if (name != "cd" && name != "pushd" && name != "popd" && name != "chdir")
            continue;
        // When the analysis reports that the line may repeat, for pushd, popd and chdir, or when
        // cd has more than one argument, where the shell ends up is not followed.
        if (analysis.mayRepeat || name != "cd" || command.size() > at + 2) {
            place.unknown = true;
            continue;
        }
        // A bare "cd" goes home, so it is taken as "~".
        Word target = command.size() == at + 2 ? command[at + 1] : Word { "~", false, false };
        auto text = expandedText(target);
        // The target must be known text with no glob, must not start with "-", must not be one
        // homeUnknown flags, and must not be a bare name that a possibly set CDPATH could
        // redirect; a place that is already unknown stays so.
        if (!text || target.globs || text->starts_with('-') || place.unknown || place.homeUnknown(*text)
            || (cdPathMayBeSet && searchesCDPATH(*text))) {
            place.unknown = true;
            continue;
        }
        // Each known folder moves by the target, and both old and new folders stay, since the cd
        // may or may not have run before a given command; the loop runs over a copy because it
        // appends. e.g. from /p, "cd src" then "cd lib" gives /p, /p/src, /p/lib and /p/src/lib.
        auto before = place.folders;
        for (const auto& folder : before) {
            auto moved = resolveIn(folder, *text);
            if (std::find(place.folders.begin(), place.folders.end(), moved) == place.folders.end())
                place.folders.push_back(std::move(moved));
        }
        if (place.folders.size() > bound)
            place.unknown = true;
    }
    return place;
}

PermissionDecision PermissionEngine::decideBash(std::string_view command, bool sandboxed) const
{
    auto analysis = ShellCommand::analyze(command);
    if (analysis.subcommands.empty())
        return { PermissionBehavior::ask, "Comando vazio" };

    // Words are parsed once per subcommand and shared by placeOf and every test in the loop below.
    std::vector<Words> allWords;
    allWords.reserve(analysis.subcommands.size());
    for (const auto& subcommand : analysis.subcommands)
        allWords.push_back(ShellCommand::parsedWords(subcommand));
    auto place = placeOf(analysis, allWords);

    // Holds the first reason to ask, from a recursive read reaching denied files or an ask rule.
    // It does not stop the loop, so a later subcommand's deny rule still wins.
    std::optional<std::string> note;
    bool critical = false;
    bool allAllowed = true;
    // One RealPaths for the whole line, so all subcommands together ask the file system once per
    // path.
    RealPaths real(paths);
    for (std::size_t i = 0; i < analysis.subcommands.size(); ++i) {
        const auto& subcommand = analysis.subcommands[i];
        // When set, isReadOnly and isFileCommandInsideProject refuse the subcommand, and
        // isCriticalRemoval takes its removal targets as unknown.
        bool fromInput = analysis.operandsFromInput[i];
        const auto& words = allWords[i];
        // Rules are matched against each subcommand alone as a Bash call, also when the line came
        // from RunInTerminal.
        ToolCall call { "Bash", subcommand, false };
        auto firstMatching = [&](PermissionBehavior behavior) -> const PermissionRuleEntry* {
            for (const auto& entry : rules) {
                if (entry.behavior == behavior && entry.rule.matches(call))
                    return &entry;
            }
            return nullptr;
        };
        // A matching deny rule, or a read deny rule reached by a file the subcommand reads,
        // refuses the whole line at once.
        if (auto deny = firstMatching(PermissionBehavior::deny))
            return { PermissionBehavior::deny, "Regra deny: " + describe(deny->rule) };
        if (auto hidden = readDenyCovering(subcommand, words, place, real))
            return { PermissionBehavior::deny, "Regra deny: " + describe(*hidden) };
        if (!note) {
            if (auto reached = recursiveReadReachingDenied(words, place))
                note = describe(*reached) + " (a busca recursiva pode ler um arquivo negado; a ferramenta Grep os pula)";
        }
        // A critical removal anywhere makes the line ask, ahead of any note and in every mode.
        critical = critical || isCriticalRemoval(words, fromInput, place);
        if (!note) {
            if (auto ask = firstMatching(PermissionBehavior::ask))
                note = describe(ask->rule);
        }
        // A subcommand is spared by an allow rule or, when sandboxed, by being read-only with no
        // output redirect on the line, or in acceptEdits by being a file command confined to the
        // project. One subcommand not spared keeps the whole line from being allowed.
        bool byRule = firstMatching(PermissionBehavior::allow) != nullptr;
        bool spared = sandboxed
            ? byRule || (!analysis.writesViaRedirect && isReadOnly(words, fromInput, place, real))
                || (mode == PermissionMode::acceptEdits && isFileCommandInsideProject(words, fromInput, place, real))
            : byRule;
        if (!spared)
            allAllowed = false;
    }

    // Order matters: critical removals and ask notes ask even in bypassPermissions and dontAsk,
    // while dontAsk turns only the later asks into denials.
    if (critical)
        return { PermissionBehavior::ask,
            "rm em caminho crítico (raiz, home ou projeto) nunca é aprovado automaticamente" };
    if (note)
        return { PermissionBehavior::ask, "Regra ask: " + *note };
    // Past the analysis's bound some commands were never looked at, so not
    // even bypassPermissions lets the line run unasked.
    if (analysis.isTruncated) {
        if (mode == PermissionMode::dontAsk)
            return { PermissionBehavior::deny, "Comando não analisável" };
        return { PermissionBehavior::ask, "Comando não analisável (substituição ou aspas abertas)" };
    }
    if (mode == PermissionMode::bypassPermissions)
        return { PermissionBehavior::allow, "Modo bypassPermissions" };
    // Only RunInTerminal is refused here in plan mode; a sandboxed Bash line goes on to the checks
    // below.
    if (!sandboxed && mode == PermissionMode::plan)
        return { PermissionBehavior::deny, "Modo plan: o terminal não roda comandos durante o planejamento" };
    // An analysable line is allowed only when every subcommand was spared; otherwise its ask is
    // classifiable.
    if (analysis.isAnalyzable) {
        if (allAllowed)
            return { PermissionBehavior::allow, "Todos os subcomandos liberados" };
        if (mode == PermissionMode::dontAsk)
            return { PermissionBehavior::deny, "Modo dontAsk: não está pré-aprovado" };
        return { PermissionBehavior::ask, "Bash pede confirmação", true };
    }
    // Unanalysable but untruncated lines ask with a classifiable decision, unlike truncated ones
    // above.
    if (mode == PermissionMode::dontAsk)
        return { PermissionBehavior::deny, "Comando não analisável" };
    return { PermissionBehavior::ask, "Comando não analisável (substituição ou aspas abertas)", true };
}

PermissionDecision PermissionEngine::decidePath(const ToolCall& call, PathToolKind kind) const
{
    // A call without a path is taken as the working folder.
    auto resolved = paths.resolve(call.primary ? *call.primary : ".");
    RealPaths realPaths(paths);
    // The link-followed path. When it differs from the resolved one, rules are tried on both.
    const auto& real = realPaths.of(resolved);
    bool writes = kind == PathToolKind::write;

    // Which rules speak to this call: rules naming this very tool, write-tool rules for any
    // writing call, and read-tool rules for reading calls. A read-tool deny rule also covers
    // writes, so a deny rule for "Read" reaches Edit, while an allow rule for "Read" does not.
    auto reaches = [&](const PermissionRuleEntry& entry) {
        if (entry.rule.tool == call.tool)
            return true;
        auto ruleKind = pathToolKindOf(entry.rule.tool);
        if (!ruleKind)
            return false;
        if (*ruleKind == PathToolKind::write)
            return writes;
        return !writes || entry.behavior == PermissionBehavior::deny;
    };
    // A rule without a specifier, or with "*", matches every path. An allow rule must match both
    // the written and the real path, so a link cannot borrow an allowance for where it leads; deny
    // and ask rules need only one of them and also let a bare name match at any depth.
    auto matches = [&](const PermissionRuleEntry& entry) {
        const auto& specifier = entry.rule.specifier;
        if (!specifier || *specifier == "*")
            return true;
        bool sameReal = real == resolved;
        if (entry.behavior == PermissionBehavior::allow)
            return paths.globMatches(*specifier, resolved, false)
                && (sameReal || paths.globMatches(*specifier, real, false));
        return paths.globMatches(*specifier, resolved, true) || (!sameReal && paths.globMatches(*specifier, real, true));
    };
    auto firstMatching = [&](PermissionBehavior behavior) -> const PermissionRuleEntry* {
        for (const auto& entry : rules) {
            if (entry.behavior == behavior && reaches(entry) && matches(entry))
                return &entry;
        }
        return nullptr;
    };

    // Deny rules come before ask rules, and both come before the mode and protected-path checks.
    if (auto deny = firstMatching(PermissionBehavior::deny))
        return { PermissionBehavior::deny, "Regra deny: " + describe(deny->rule) };
    if (auto ask = firstMatching(PermissionBehavior::ask))
        return { PermissionBehavior::ask, "Regra ask: " + describe(ask->rule) };
    // Writes are refused in plan mode and, unless bypassing, ask on protected paths before allow
    // rules are consulted, so no allow rule reaches a protected file.
    if (writes) {
        if (mode == PermissionMode::plan)
            return { PermissionBehavior::deny, "Plan mode: somente leitura" };
        if ((paths.isProtected(resolved) || paths.isProtected(real)) && mode != PermissionMode::bypassPermissions)
            return { PermissionBehavior::ask, "Caminho protegido: escrita nunca é aprovada automaticamente" };
    }
    if (auto allow = firstMatching(PermissionBehavior::allow))
        return { PermissionBehavior::allow, "Regra allow: " + describe(allow->rule) };
    if (mode == PermissionMode::bypassPermissions)
        return { PermissionBehavior::allow, "Modo bypassPermissions" };
    if (writes) {
        // acceptEdits allows a write only when the path stays inside the project once links are
        // followed.
        if (mode == PermissionMode::acceptEdits && paths.isReallyInsideProject(resolved, realPaths))
            return { PermissionBehavior::allow, "acceptEdits: edição dentro do projeto" };
        if (mode == PermissionMode::dontAsk)
            return { PermissionBehavior::deny, "Modo dontAsk: não está pré-aprovado" };
        return { PermissionBehavior::ask, "Edição pede confirmação", true };
    }
    // Reads inside the project need no rule in any mode, provided no deny or ask rule matched
    // above.
    if (paths.isReallyInsideProject(resolved, realPaths))
        return { PermissionBehavior::allow, "Leitura dentro do projeto" };
    if (mode == PermissionMode::dontAsk)
        return { PermissionBehavior::deny, "Modo dontAsk: leitura fora do projeto" };
    return { PermissionBehavior::ask, "Leitura fora do projeto", true };
}

// A rule whose match runs past the regex limit counts as denying.
bool PermissionEngine::isReadDenied(std::string_view path) const
{
    try {
        return isReadDeniedByRules(path);
    } catch (const RegexLimitError&) {
        return true; // a listing leaves out what a deny rule might hide
    }
}

// Any read-tool deny rule without a specifier, or with "*", denies every path. Otherwise each rule
// is tried on the path as given, then on its link-resolved form, which is looked up at most once
// per call and only when a rule fails on the text.
bool PermissionEngine::isReadDeniedByRules(std::string_view path) const
{
    std::optional<std::string> real;
    for (const auto& entry : rules) {
        if (entry.behavior != PermissionBehavior::deny || !isReadTool(entry.rule.tool))
            continue;
        const auto& specifier = entry.rule.specifier;
        if (!specifier || *specifier == "*")
            return true;
        if (paths.globMatches(*specifier, path, true))
            return true;
        if (!real)
            real = paths.realPath(path);
        if (*real != path && paths.globMatches(*specifier, *real, true))
            return true;
    }
    return false;
}

// Finds a read deny rule that may cover something in or above `folder`: the rule's base lies
// inside the folder, or the folder inside the base. A path that is not an existing folder yields
// nothing. e.g. a rule based at /p/secrets is found for folder /p and for /p/secrets/x.
std::optional<PermissionRule> PermissionEngine::readDenyInside(std::string_view folder) const
{
    std::string path(folder);
    if (!isDirectory(path))
        return std::nullopt;
    for (const auto& entry : rules) {
        if (entry.behavior != PermissionBehavior::deny || !isReadTool(entry.rule.tool))
            continue;
        const auto& specifier = entry.rule.specifier;
        if (!specifier || *specifier == "*")
            return entry.rule;
        auto base = paths.ruleBase(*specifier);
        if (PathPolicy::contains(path, base) || PathPolicy::contains(base, path))
            return entry.rule;
    }
    return std::nullopt;
}

namespace {

// Whether any "/"-separated component is exactly ".."; e.g. "a/../b" and ".." do, "a..b" does not.
bool hasDotDot(std::string_view text)
{
    std::size_t at = 0;
    while (at <= text.size()) {
        auto end = text.find('/', at);
        if (end == std::string_view::npos)
            end = text.size();
        if (text.substr(at, end - at) == "..")
            return true;
        at = end + 1;
    }
    return false;
}

bool isGlobPart(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// Expands an absolute glob pattern the way bash does by default (a leading
// "." must be written, "/" never matches), giving up past a bound of entries
// looked at. Absent when the bound is reached.
std::optional<std::vector<std::string>> expandGlob(const std::string& pattern)
{
    // Holds every path matched so far; the empty prefix stands for "/".
    std::vector<std::string> current { "" };
    std::size_t looked = 0;
    constexpr std::size_t bound = 4096;
    // The pattern is absolute, so splitting starts after its leading "/"; empty components from
    // "//" are skipped.
    std::size_t at = 1;
    while (at <= pattern.size()) {
        auto end = pattern.find('/', at);
        if (end == std::string::npos)
            end = pattern.size();
        auto part = pattern.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        std::vector<std::string> next;
        // Literal components are appended without checking that they exist; only wildcard
        // components read a folder, and a folder that cannot be opened adds nothing.
        if (!isGlobPart(part)) {
            for (const auto& prefix : current)
                next.push_back(prefix + "/" + part);
        } else {
            for (const auto& prefix : current) {
                DIR* folder = opendir(prefix.empty() ? "/" : prefix.c_str());
                if (!folder)
                    continue;
                while (auto* entry = readdir(folder)) {
                    // Counts every entry read across all folders; past 4096 the expansion gives
                    // up.
                    if (++looked > bound) {
                        closedir(folder);
                        return std::nullopt;
                    }
                    std::string_view name = entry->d_name;
                    if (name == "." || name == "..")
                        continue;
                    // FNM_PERIOD keeps a wildcard from matching a leading ".".
                    if (fnmatch(part.c_str(), entry->d_name, FNM_PERIOD) == 0)
                        next.push_back(prefix + "/" + std::string(name));
                }
                closedir(folder);
            }
        }
        current = std::move(next);
        if (current.size() > bound)
            return std::nullopt;
    }
    // A pattern that matches nothing yields an empty list, not absence.
    return current;
}

// Programs that run a command given after them; isCriticalRemoval skips past them to the rm,
// rmdir, unlink or find behind them.
constexpr std::array<std::string_view, 17> removalWrappers { "sudo", "doas", "busybox", "env", "nice", "timeout",
    "nohup", "stdbuf", "command", "exec", "time", "xargs", "setsid", "ionice", "chrt", "taskset", "builtin" };

} // namespace

// Records the shell's current folder, normalised; startPlace begins every line from it.
void PermissionEngine::setShellDirectory(const std::filesystem::path& directory)
{
    m_shellPath = HostPath::normalized(directory.string());
}

// Empty until setShellDirectory is called; until then the working folder is used.
const std::string& PermissionEngine::shellPath() const
{
    return m_shellPath.empty() ? paths.workingPath() : m_shellPath;
}

PermissionEngine::Place PermissionEngine::startPlace() const
{
    return Place { { shellPath() }, false };
}

// Absolute, "~" and "$HOME" texts go through the policy's resolve and ignore `folder`; anything
// else is joined to the folder and normalised. e.g. ("/p/src", "a/b") gives "/p/src/a/b".
std::string PermissionEngine::resolveIn(const std::string& folder, const std::string& text) const
{
    if (text.starts_with('/') || text.starts_with('~') || text == "$HOME" || text.starts_with("$HOME/"))
        return paths.resolve(text);
    return HostPath::normalized(folder + "/" + text);
}

// Every absolute path a word may name from the place: one per possible folder for a relative word,
// one for an absolute word even when the place is unknown. Absent when the value, HOME's meaning
// or the folder is uncertain; globs come back unexpanded.
std::optional<std::vector<std::string>> PermissionEngine::certainPaths(const Word& word, const Place& place) const
{
    auto text = expandedText(word);
    if (!text)
        return std::nullopt;
    if (word.globs) {
        // A hidden name matched by a glob, or a bracket expression at the
        // start, could reach names we cannot read from the text.
        std::size_t at = 0;
        while (at < text->size()) {
            auto end = text->find('/', at);
            if (end == std::string::npos)
                end = text->size();
            std::string_view part(text->data() + at, end - at);
            if (!part.empty() && isGlobPart(part) && (part.starts_with('.') || part.starts_with('[')))
                return std::nullopt;
            at = end + 1;
        }
    }
    if (place.homeUnknown(*text))
        return std::nullopt;
    bool absolute = text->starts_with('/') || text->starts_with('~') || text->starts_with("$HOME");
    if (absolute)
        return std::vector<std::string> { paths.resolve(*text) };
    if (place.unknown)
        return std::nullopt;
    std::vector<std::string> result;
    for (const auto& folder : place.folders)
        result.push_back(resolveIn(folder, *text));
    return result;
}

// True only when every path the word may name lies inside the project once links are followed and,
// for a glob, every name it expands to now does too; an expansion past its bound counts as
// outside.
bool PermissionEngine::certainlyInsideProject(const Word& word, const Place& place, RealPaths& real) const
{
    auto found = certainPaths(word, place);
    if (!found)
        return false;
    // ".." after a link climbs from where the link points, which the text
    // does not show; a relative path that climbs may leave the folder.
    if (hasDotDot(word.text))
        return false;
    for (const auto& path : *found) {
        if (!paths.isReallyInsideProject(path, real))
            return false;
        // A glob may name a link that leads out of the project: every name it
        // matches now must stay inside.
        if (word.globs) {
            auto matches = expandGlob(path);
            if (!matches)
                return false;
            for (const auto& match : *matches) {
                if (!paths.isReallyInsideProject(match, real))
                    return false;
            }
        }
    }
    return true;
}

// Every operand from `from` on, option values after "=" included, must be certainly inside; no
// operands at all passes, as for a bare "ls".
bool PermissionEngine::pathArgsInsideProject(const Words& words, std::size_t from, const Place& place,
    RealPaths& real) const
{
    for (const auto& operand : pathOperands(words, from)) {
        if (!certainlyInsideProject(operand, place, real))
            return false;
    }
    return true;
}

bool PermissionEngine::hasReadToolDenyRule() const
{
    return std::any_of(rules.begin(), rules.end(), [](const PermissionRuleEntry& entry) {
        return entry.behavior == PermissionBehavior::deny && isReadTool(entry.rule.tool);
    });
}

// Index of the git verb after any "-C folder" pairs, moving the place into each folder, or marking
// it unknown when the folder is uncertain. With folderInside each folder must also be in the
// project. Absent for a lone "git", when nothing follows a "-C", or when a "-C" leads out. Any
// other global option ends the loop and is returned as the verb. e.g. "git -C sub log" gives 3,
// with place /p/sub.
std::optional<std::size_t> PermissionEngine::gitVerb(const Words& words, bool folderInside, Place& place,
    RealPaths& real) const
{
    if (words.size() < 2)
        return std::nullopt;
    std::size_t at = 1;
    while (words[at].text == "-C" && at + 1 < words.size()) {
        const auto& folder = words[at + 1];
        if (folderInside && !certainlyInsideProject(folder, place, real))
            return std::nullopt;
        if (auto moved = certainPaths(folder, place))
            place.folders = std::move(*moved);
        else
            place.unknown = true;
        at += 2;
        if (at >= words.size())
            return std::nullopt;
    }
    return at;
}

// A repository inside the project other than the project's own brings its
// own configuration, and git runs the programs it names (core.fsmonitor,
// hooks, pagers, diff drivers).
bool PermissionEngine::reachesNestedRepository(const Place& place) const
{
    // An unknown place may be in any repository.
    if (place.unknown)
        return true;
    // A folder counts as a repository when it holds ".git", or when it has HEAD and an objects
    // folder, as a bare repository does.
    auto isRepository = [](const std::string& folder) {
        return exists(folder + "/.git") || (exists(folder + "/HEAD") && isDirectory(folder + "/objects"));
    };
    for (const auto& folder : place.folders) {
        // The project folder containing this one: the working folder first, then the first
        // additional folder that contains it. A folder outside them all counts as reaching a
        // repository.
        std::string root;
        if (PathPolicy::contains(paths.workingPath(), folder))
            root = paths.workingPath();
        for (const auto& additional : paths.additionalDirectories()) {
            auto candidate = HostPath::normalized(additional.string());
            if (root.empty() && PathPolicy::contains(candidate, folder))
                root = candidate;
        }
        if (root.empty())
            return true;
        // Climbs from the folder up to, but not including, the project root, whose own repository
        // is not counted. e.g. root /p and folder /p/a/b checks /p/a/b and /p/a.
        std::string walk = folder;
        while (walk.size() > root.size()) {
            if (isRepository(walk))
                return true;
            walk = walk.substr(0, walk.rfind('/'));
        }
    }
    return false;
}

// Taking a subcommand's text, this form parses it and starts from the shell's folder with a fresh
// RealPaths, as do the other text overloads below.
bool PermissionEngine::isReadOnly(std::string_view subcommand, bool operandsFromInput) const
{
    RealPaths real(paths);
    return isReadOnly(ShellCommand::parsedWords(subcommand), operandsFromInput, startPlace(), real);
}

bool PermissionEngine::isReadOnly(const Words& words, bool operandsFromInput, const Place& startingPlace,
    RealPaths& real) const
{
    if (words.empty() || operandsFromInput)
        return false;
    // A word whose value is unknown may be any option or path; an option
    // spelt through an expansion is not therefore harmless.
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!expandedText(words[i]))
            return false;
    }
    // A command that reads its folder without naming it ("ls", "grep -r x")
    // reads wherever the shell is; that must be the project.
    if (startingPlace.unknown)
        return false;
    for (const auto& folder : startingPlace.folders) {
        if (!paths.isReallyInsideProject(folder, real))
            return false;
    }
    // A copy, since "git -C" moves the place for this command only.
    Place place = startingPlace;
    const auto& first = words.front().text;
    if (first == "git") {
        auto verbAt = gitVerb(words, true, place, real);
        if (!verbAt || reachesNestedRepository(place))
            return false;
        std::size_t at = *verbAt;
        const auto& verb = words[at].text;
        auto args = at + 1;
        auto allArgumentsIn = [&](auto&& allowed) {
            for (auto i = args; i < words.size(); ++i) {
                if (!allowed(words[i].text))
                    return false;
            }
            return true;
        };
        // remote and branch count only with listing options; e.g. "git branch -v" passes, "git
        // branch new" does not.
        if (verb == "remote")
            return allArgumentsIn([](const std::string& a) { return a == "-v" || a == "--verbose"; });
        if (verb == "branch")
            return allArgumentsIn([](const std::string& a) { return isOneOf(a, gitBranchArguments); });
        if (!isOneOf(verb, readOnlyGit))
            return false;
        for (auto i = args; i < words.size(); ++i) {
            const auto& a = words[i].text;
            for (auto runner : gitRunners) {
                if (a == runner || (a.starts_with(runner) && a.size() > runner.size() && a[runner.size()] == '='))
                    return false;
            }
            // "-O<file>" reads an order file from anywhere.
            if (a.starts_with("-O") && a.size() > 2)
                return false;
        }
        // Every non-option word, revisions included, is checked as a path; a relative name such as
        // "main" resolves inside the project and passes.
        return pathArgsInsideProject(words, args, place, real);
    }
    if (!isOneOf(first, readOnlyCommands))
        return false;
    auto anyOption = [&](auto&& test) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            const auto& option = words[i].text;
            if (option.size() > 1 && option.starts_with('-') && test(option, option.starts_with("--")))
                return true;
        }
        return false;
    };
    // find's actions and link following are refused wherever they appear; the value after a test
    // such as "-name" is then checked as a path like any other operand.
    if (first == "find") {
        for (const auto& word : words) {
            // Actions that write or run, and following links out of the tree.
            if (isOneOf(word.text, findActions) || word.text == "-L" || word.text == "-follow"
                || word.text == "-files0-from")
                return false;
        }
    }
    // Options that follow links met inside a folder, which may lead out of
    // the project.
    if ((first == "grep" || first == "ls" || first == "du")
        && anyOption([&](const std::string& o, bool isLong) {
               // For grep, a short option cluster containing "R"; for ls and du, one containing
               // "L"; for all three, any long option beginning "--dereference". e.g. "ls -lL" and
               // "grep -Rn" are refused.
               return isLong ? o.starts_with("--dereference")
                             : o.find(first == "grep" ? 'R' : 'L') != std::string::npos;
           }))
        return false;
    // diff with -r or --recursive reads whole trees; any short cluster containing "r" counts.
    if (first == "diff"
        && anyOption([](const std::string& o, bool isLong) {
               return isLong ? o == "--recursive" : o.find('r') != std::string::npos;
           }))
        return false;
    if (first == "grep") {
        // "-f<file>" reads the patterns from a file.
        for (std::size_t i = 1; i < words.size(); ++i) {
            const auto& o = words[i].text;
            if (o.starts_with('-') && !o.starts_with("--")) {
                // Only the first value-taking letter of a cluster matters, since the rest of the
                // cluster is its value: in "-nfpat" the "f" takes "pat" as a file that must be
                // inside the project, while in "-epat" the value is a pattern. A separate "-f
                // file" is checked as an ordinary operand.
                auto f = o.find_first_of("efABCmdD", 1);
                if (f != std::string::npos && o[f] == 'f' && f + 1 < o.size()
                    && !certainlyInsideProject({ o.substr(f + 1), false, words[i].globs }, place, real))
                    return false;
            }
        }
    }
    // cd must have exactly one target not starting with "-", and with any read-tool deny rule it
    // is never spared.
    if (first == "cd") {
        if (words.size() != 2 || words[1].text.starts_with('-'))
            return false;
        if (hasReadToolDenyRule())
            return false;
    }
    return pathArgsInsideProject(words, 1, place, real);
}

bool PermissionEngine::isFileCommandInsideProject(std::string_view subcommand, bool operandsFromInput) const
{
    RealPaths real(paths);
    return isFileCommandInsideProject(ShellCommand::parsedWords(subcommand), operandsFromInput, startPlace(), real);
}

namespace {

struct FileCommandOptions {
    std::string_view flags;       // letters without a value
    std::string_view values;      // letters that take a value
    std::string_view pathValues;  // among `values`, those whose value is a path
    std::vector<std::string_view> longFlags;
    std::vector<std::string_view> longValues;     // "--name=value" or "--name value"
    std::vector<std::string_view> longPathValues; // among them, those naming a path
};

// Option tables for the file commands other than sed; letters and long names outside a table make
// fileCommandOperands give up. Returns null for any other command.
const FileCommandOptions* fileCommandOptions(std::string_view command)
{
    static const FileCommandOptions mkdir { "pv", "m", "", { "--parents", "--verbose" }, { "--mode" }, {} };
    static const FileCommandOptions touch { "acfhm", "dtr", "r", { "--no-create", "--no-dereference" },
        { "--date", "--time", "--reference" }, { "--reference" } };
    static const FileCommandOptions rm { "fiIrRdv", "", "",
        { "--force", "--interactive", "--one-file-system", "--recursive", "--dir", "--verbose", "--preserve-root" },
        {}, {} };
    static const FileCommandOptions rmdir { "pv", "", "", { "--ignore-fail-on-non-empty", "--parents", "--verbose" },
        {}, {} };
    static const FileCommandOptions mv { "bfinuvT", "tS", "t",
        { "--backup", "--force", "--interactive", "--no-clobber", "--strip-trailing-slashes",
            "--no-target-directory", "--update", "--verbose" },
        { "--suffix", "--target-directory" }, { "--target-directory" } };
    static const FileCommandOptions cp { "abdfilnpPrRsuvxT", "tS", "t",
        { "--archive", "--backup", "--force", "--interactive", "--link", "--no-clobber", "--no-dereference",
            "--preserve", "--no-preserve", "--parents", "--recursive", "--reflink", "--remove-destination",
            "--sparse", "--strip-trailing-slashes", "--symbolic-link", "--no-target-directory", "--update",
            "--verbose", "--one-file-system", "--attributes-only" },
        { "--suffix", "--target-directory" }, { "--target-directory" } };
    if (command == "mkdir")
        return &mkdir;
    if (command == "touch")
        return &touch;
    if (command == "rm")
        return &rm;
    if (command == "rmdir")
        return &rmdir;
    if (command == "mv")
        return &mv;
    if (command == "cp")
        return &cp;
    return nullptr;
}

// The path operands of a file command, or absent when it has an option we do
// not know to be harmless: "-tDIR" and "--target-directory=DIR" name a
// folder, a backup suffix with "/" names one too.
std::optional<std::vector<Word>> fileCommandOperands(const FileCommandOptions& known, const std::vector<Word>& words)
{
    std::vector<Word> operands;
    bool onlyOperands = false;
    // Values that are not paths must hold no "/", so a suffix or mode cannot name another folder.
    auto valueIsSafe = [](const std::string& value) { return value.find('/') == std::string::npos; };
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        const auto& text = word.text;
        // After "--", a word that does not start with "-", and a lone "-", are all operands.
        if (onlyOperands || !text.starts_with('-') || text == "-") {
            operands.push_back(word);
            continue;
        }
        if (text == "--") {
            onlyOperands = true;
            continue;
        }
        if (text.starts_with("--")) {
            auto equals = text.find('=');
            auto name = std::string_view(text).substr(0, equals);
            bool isFlag = std::find(known.longFlags.begin(), known.longFlags.end(), name) != known.longFlags.end();
            bool hasValue = std::find(known.longValues.begin(), known.longValues.end(), name) != known.longValues.end();
            bool isPath = std::find(known.longPathValues.begin(), known.longPathValues.end(), name)
                != known.longPathValues.end();
            // A known long flag passes bare; only the names listed here may also take "=value",
            // and then the value must hold no "/". e.g. "--backup=numbered" passes, while
            // "--force=x" falls through and, being no value option, gives up.
            if (isFlag && (equals == std::string::npos || name == "--backup" || name == "--preserve"
                    || name == "--no-preserve" || name == "--reflink" || name == "--sparse" || name == "--update"
                    || name == "--interactive" || name == "--preserve-root")) {
                if (equals != std::string::npos && !valueIsSafe(text.substr(equals + 1)))
                    return std::nullopt;
                continue;
            }
            if (!hasValue)
                return std::nullopt;
            Word value;
            if (equals != std::string::npos) {
                value = { text.substr(equals + 1), word.expands, word.globs };
            } else {
                // A long option given without "=" takes the next word as its value; if there is
                // none, the command is not understood.
                if (++i >= words.size())
                    return std::nullopt;
                value = words[i];
            }
            if (isPath)
                operands.push_back(value);
            else if (!valueIsSafe(value.text))
                return std::nullopt;
            continue;
        }
        // Short flags may cluster; the first value-taking letter ends the cluster, its value being
        // the rest of the word or else the next word. e.g. for mv, "-ft/dst" takes "/dst" as a
        // target operand, and "-S~" takes "~" as a suffix.
        for (std::size_t k = 1; k < text.size(); ++k) {
            char c = text[k];
            if (known.flags.find(c) != std::string_view::npos)
                continue;
            if (known.values.find(c) == std::string_view::npos)
                return std::nullopt;
            Word value;
            if (k + 1 < text.size()) {
                value = { text.substr(k + 1), word.expands, word.globs };
            } else {
                if (++i >= words.size())
                    return std::nullopt;
                value = words[i];
            }
            if (known.pathValues.find(c) != std::string_view::npos)
                operands.push_back(value);
            else if (!valueIsSafe(value.text))
                return std::nullopt;
            break;
        }
    }
    return operands;
}

} // namespace

bool PermissionEngine::isFileCommandInsideProject(const Words& words, bool operandsFromInput, const Place& place,
    RealPaths& real) const
{
    // Operands from input, or any word whose value is unknown, end the test before options are
    // parsed.
    if (words.empty() || !isOneOf(words.front().text, fileCommands) || operandsFromInput)
        return false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (!expandedText(words[i]))
            return false;
    }
    std::vector<Word> operands;
    if (words.front().text == "sed") {
        // Only a script that edits text: "e" would run a command, "w"/"r"
        // reach other files, and a script file is unknown.
        auto files = SedScript::editedFiles(std::vector<Word>(words.begin() + 1, words.end()));
        if (!files)
            return false;
        operands = std::move(*files);
    } else {
        auto found = fileCommandOperands(*fileCommandOptions(words.front().text), words);
        if (!found)
            return false;
        operands = std::move(*found);
    }
    // Each operand must be certainly inside, name paths that exist now and are not protected, and,
    // for a glob, match no protected name. So a new target, as in "mkdir new" or "cp a b" with no
    // b yet, is not spared.
    for (const auto& operand : operands) {
        if (!certainlyInsideProject(operand, place, real))
            return false;
        auto found = certainPaths(operand, place);
        if (!found)
            return false;
        for (const auto& path : *found) {
            if (!exists(path) || paths.isProtected(path))
                return false;
            if (operand.globs) {
                auto matches = expandGlob(path);
                if (!matches)
                    return false;
                for (const auto& match : *matches) {
                    if (paths.isProtected(match))
                        return false;
                }
            }
        }
    }
    return true;
}

bool PermissionEngine::isCriticalRemoval(std::string_view subcommand, bool operandsFromInput) const
{
    return isCriticalRemoval(ShellCommand::parsedWords(subcommand), operandsFromInput, startPlace());
}

// Whether a resolved path is the root, the home folder, the working folder or one of its
// ancestors; a single trailing "/" is ignored for the last test. e.g. with working folder /p/q,
// "/p" and "/p/q/" are critical, while "/p/q/r" and "/px" are not.
bool PermissionEngine::isCriticalPath(const std::string& candidate) const
{
    const auto& working = paths.workingPath();
    if (HostPath::normalized(candidate) == "/")
        return true;
    if (candidate == paths.homePath())
        return true;
    std::string_view c = candidate;
    if (c.ends_with('/'))
        c.remove_suffix(1);
    return c == working || (working.size() > c.size() && working.starts_with(c) && working[c.size()] == '/');
}

// Whether removing what `word` names may remove the root, the home folder,
// the project or a folder above it: every way it could be read counts.
bool PermissionEngine::namesCriticalPath(const Word& word, const Place& place) const
{
    auto text = expandedText(word);
    // An unknown value, or one that homeUnknown flags, is taken as critical, and so is a relative
    // word when the folder is unknown.
    if (!text || place.homeUnknown(*text))
        return true;
    bool absolute = text->starts_with('/') || text->starts_with('~') || text->starts_with("$HOME");
    if (!absolute && place.unknown)
        return true;
    // An absolute word resolves the same from any folder, so one pass is enough.
    std::vector<std::string> folders = absolute ? std::vector<std::string> { shellPath() } : place.folders;
    // The glob test below matches against the root, home, and the working folder with every
    // ancestor; e.g. working folder /p/q gives "/", home, "/p/q" and "/p".
    std::vector<std::string> critical { "/", paths.homePath() };
    for (auto at = paths.workingPath(); !at.empty() && at != "/"; at = at.substr(0, std::max<std::size_t>(at.rfind('/'), 1)))
        critical.push_back(at);
    for (const auto& folder : folders) {
        auto resolved = resolveIn(folder, *text);
        if (isCriticalPath(resolved))
            return true;
        // ".." after a link climbs from where the link points.
        if (!absolute || hasDotDot(*text)) {
            // Relative words are always checked physically too, since any folder on their way may
            // be a link.
            auto physical = PathPolicy::canonical(text->starts_with('/') ? *text : folder + "/" + *text);
            if (isCriticalPath(physical))
                return true;
        }
        std::string_view parent;
        auto last = lastComponent(*text, parent);
        if (matchesEveryName(last)) {
            auto folderText = parent.empty() ? std::string(".") : std::string(parent);
            if (isCriticalPath(resolveIn(folder, folderText)))
                return true;
        }
        // For a glob, the resolved pattern is matched against each critical path; e.g. with
        // working folder /p/q, the word "/p*" matches the critical "/p".
        if (word.globs) {
            for (const auto& path : critical) {
                if (fnmatch(resolved.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0)
                    return true;
            }
        }
    }
    return false;
}

bool PermissionEngine::isCriticalRemoval(const Words& allWords, bool operandsFromInput, const Place& place) const
{
    // Look through the programs that run another one ("sudo rm", "/bin/rm",
    // "busybox rm", "timeout 5 rm"), whatever their options.
    std::size_t from = 0;
    // "HOME=/ rm -rf ~" still removes the home folder: bash expands the words
    // before the assignment takes effect.
    while (from < allWords.size() && ShellCommand::isAssignment(allWords[from].text))
        ++from;
    auto nameAt = [&](std::size_t i) { return baseNameOf(allWords[i].text); };
    // Each wrapper skips ahead to the next word that is a wrapper or a removal command, passing
    // over the wrapper's own options and arguments; if there is none, there is no removal to
    // judge. e.g. "timeout 5 sudo rm -rf /" reaches "rm" through "sudo".
    while (from < allWords.size() && isOneOf(nameAt(from), removalWrappers)) {
        std::size_t next = from + 1;
        while (next < allWords.size() && !isOneOf(nameAt(next), removalWrappers) && nameAt(next) != "rm"
            && nameAt(next) != "rmdir" && nameAt(next) != "find" && nameAt(next) != "unlink")
            ++next;
        if (next >= allWords.size())
            return false;
        from = next;
        // A removal reached through xargs, or on a line starting with xargs, takes its operands
        // from input.
        if (nameAt(from - 1) == "xargs" || allWords[0].text == "xargs")
            operandsFromInput = true;
    }
    if (from >= allWords.size())
        return false;
    auto name = nameAt(from);
    Words words(allWords.begin() + static_cast<std::ptrdiff_t>(from), allWords.end());
    // Only a find with -delete counts. Its starting points come after the leading -H, -L, -P, -O…
    // and -D options and end at the first expression word.
    if (name == "find") {
        bool deletes = std::any_of(words.begin(), words.end(), [](const Word& w) { return w.text == "-delete"; });
        if (!deletes)
            return false;
        if (operandsFromInput)
            return true;
        std::size_t i = 1;
        while (i < words.size() && (words[i].text == "-H" || words[i].text == "-L" || words[i].text == "-P"
                   || words[i].text.starts_with("-O") || words[i].text == "-D")) {
            // -D takes its value as the next word; -O carries its level in the same word.
            i += words[i].text == "-D" ? 2 : 1;
        }
        bool anyStart = false;
        for (; i < words.size(); ++i) {
            const auto& text = words[i].text;
            if (text.starts_with('-') || text == "(" || text == "!" || text == ",")
                break;
            anyStart = true;
            if (namesCriticalPath(words[i], place))
                return true;
        }
        // Without a starting point find deletes everything below the folder.
        return !anyStart && namesCriticalPath({ "*", false, true }, place);
    }
    if (name != "rm" && name != "rmdir" && name != "unlink")
        return false;
    // Targets that arrive at run time cannot be known.
    if (operandsFromInput)
        return true;
    // Options before "--" are skipped unless their value is unknown, since an option spelt through
    // an expansion could be anything; every other word is a target.
    bool onlyOperands = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& text = words[i].text;
        if (!onlyOperands && text == "--") {
            onlyOperands = true;
            continue;
        }
        if (!onlyOperands && text.starts_with('-')) {
            if (!expandedText(words[i]))
                return true;
            continue;
        }
        if (namesCriticalPath(words[i], place))
            return true;
    }
    return false;
}

// Returns the first read-tool deny rule that matches a resolved path, trying its text first and
// then its real path, which is looked up through `realPaths` at most once.
std::optional<PermissionRule> PermissionEngine::readDenyMatching(const std::string& resolved, RealPaths& realPaths) const
{
    const std::string* real = nullptr;
    for (const auto& entry : rules) {
        if (entry.behavior != PermissionBehavior::deny || !isReadTool(entry.rule.tool))
            continue;
        const auto& specifier = entry.rule.specifier;
        if (!specifier || *specifier == "*")
            return entry.rule;
        if (paths.globMatches(*specifier, resolved, true))
            return entry.rule;
        if (!real)
            real = &realPaths.of(resolved);
        if (*real != resolved && paths.globMatches(*specifier, *real, true))
            return entry.rule;
    }
    return std::nullopt;
}

std::optional<PermissionRule> PermissionEngine::readDenyCovering(std::string_view subcommand) const
{
    RealPaths real(paths);
    return readDenyCovering(subcommand, ShellCommand::parsedWords(subcommand), startPlace(), real);
}

std::optional<PermissionRule> PermissionEngine::readDenyCovering(std::string_view subcommand, const Words& words,
    const Place& startingPlace, RealPaths& real) const
{
    if (!hasReadToolDenyRule() || words.empty())
        return std::nullopt;
    Place place = startingPlace;
    std::vector<Word> candidates;
    const auto& first = words.front().text;
    // For git, "-C" folders move the place but need not be inside the project. A reading verb has
    // its non-option words checked, plus the part after ":" of words such as "HEAD:notes.txt".
    auto verb = first == "git" ? gitVerb(words, false, place, real) : std::nullopt;
    if (verb && isOneOf(words[*verb].text, readOnlyGit)) {
        std::vector<Word> arguments;
        for (std::size_t i = *verb + 1; i < words.size(); ++i) {
            if (!words[i].text.starts_with('-'))
                arguments.push_back(words[i]);
        }
        candidates = arguments;
        for (const auto& argument : arguments) {
            auto colon = argument.text.find(':');
            if (colon != std::string::npos)
                candidates.push_back({ argument.text.substr(colon + 1), argument.expands, argument.globs });
        }
    } else if (isOneOf(first, fileReaders)) {
        candidates = pathOperands(words, 1);
    }
    // Whatever the command, a file redirected into it is read.
    for (auto& file : ShellCommand::inputFiles(subcommand))
        candidates.push_back(std::move(file));
    // A candidate that homeUnknown flags is skipped. Absolute candidates, and all candidates when
    // the place is unknown, go through resolve, which takes relative text from the working folder;
    // otherwise every possible folder is tried.
    for (const auto& candidate : candidates) {
        bool absolute = candidate.text.starts_with('/') || candidate.text.starts_with('~')
            || candidate.text.starts_with("$HOME");
        if (place.homeUnknown(candidate.text))
            continue;
        if (absolute || place.unknown) {
            if (auto rule = readDenyMatching(paths.resolve(candidate.text), real))
                return rule;
            continue;
        }
        for (const auto& folder : place.folders) {
            if (auto rule = readDenyMatching(resolveIn(folder, candidate.text), real))
                return rule;
        }
    }
    return std::nullopt;
}

std::optional<PermissionRule> PermissionEngine::recursiveReadReachingDenied(std::string_view subcommand) const
{
    return recursiveReadReachingDenied(ShellCommand::parsedWords(subcommand), startPlace());
}

std::optional<PermissionRule> PermissionEngine::recursiveReadReachingDenied(const Words& words, const Place& place) const
{
    if (!hasReadToolDenyRule() || words.empty())
        return std::nullopt;
    const auto& first = words.front().text;
    // grep, egrep and fgrep are recursive with -r or -R in a short cluster or with their long
    // forms, and rg always is; diff is recursive with -r or --recursive.
    bool grepFamily = first == "grep" || first == "egrep" || first == "fgrep";
    bool recursive = first == "rg";
    bool patternFromOption = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& option = words[i].text;
        if (!option.starts_with('-'))
            continue;
        bool isLong = option.starts_with("--");
        if (grepFamily
            && (option == "--recursive" || option == "--dereference-recursive"
                || (!isLong && option.find_first_of("rR") != std::string::npos)))
            recursive = true;
        if (first == "diff" && (option == "--recursive" || (!isLong && option.find('r') != std::string::npos)))
            recursive = true;
        // When the pattern is given by -e, -f or their long forms, every operand is a path;
        // otherwise the first operand of grep or rg is the pattern and is dropped.
        if (option == "-e" || option == "-f" || option.starts_with("--regexp") || option.starts_with("--file"))
            patternFromOption = true;
    }
    if (!recursive)
        return std::nullopt;
    auto operands = pathOperands(words, 1);
    if ((first == "rg" || grepFamily) && !patternFromOption && !operands.empty())
        operands.erase(operands.begin());
    std::vector<std::string> folders;
    for (const auto& operand : operands) {
        if (auto found = certainPaths(operand, place))
            folders.insert(folders.end(), found->begin(), found->end());
    }
    // With no certain path operand, grep and rg search the place's folders, or the working folder
    // when the place is unknown; diff with none reaches nothing.
    if (folders.empty() && first != "diff") {
        if (place.unknown)
            folders.push_back(paths.workingPath());
        else
            folders = place.folders;
    }
    // A folder is reported when a read deny rule's base lies inside it or contains it; decideBash
    // turns the result into an ask note, never a denial.
    for (const auto& folder : folders) {
        if (auto rule = readDenyInside(folder))
            return rule;
    }
    return std::nullopt;
}

} // namespace zephra

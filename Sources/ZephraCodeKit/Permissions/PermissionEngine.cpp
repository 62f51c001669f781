#include "ZephraCodeKit/Permissions/PermissionEngine.h"

#include "ZephraCodeKit/Permissions/SedScript.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace zephra {

namespace {

using Word = ShellCommand::Word;

template<std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

constexpr std::array<std::string_view, 12> noPromptTools { "TodoWrite", "AskUserQuestion", "perguntar_usuario",
    "Agent", "ToolSearch", "CronList", "CronCreate", "CronDelete", "WebSearch", "BashOutput", "KillShell",
    "ReadTerminal" };
constexpr std::array<std::string_view, 14> readOnlyCommands { "ls", "cat", "echo", "pwd", "head", "tail", "grep",
    "find", "wc", "which", "diff", "stat", "du", "cd" };
constexpr std::array<std::string_view, 10> readOnlyGit { "status", "diff", "log", "show", "rev-parse", "ls-files",
    "blame", "describe", "shortlog", "ls-tree" };
constexpr std::array<std::string_view, 7> fileCommands { "mkdir", "touch", "rm", "rmdir", "mv", "cp", "sed" };
constexpr std::array<std::string_view, 12> fileReaders { "cat", "head", "tail", "less", "more", "grep", "sed", "awk",
    "bat", "nl", "rg", "diff" };
constexpr std::array<std::string_view, 9> findActions { "-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint",
    "-fprint0", "-fprintf", "-fls" };
constexpr std::array<std::string_view, 3> gitRunners { "--output", "--ext-diff", "--textconv" };
constexpr std::array<std::string_view, 6> gitBranchArguments { "-a", "-r", "-v", "-vv", "--list", "--show-current" };

bool isReadTool(std::string_view tool) { return tool == "Read" || tool == "Glob" || tool == "Grep"; }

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
    if (!word.expands)
        return word.text;
    std::string_view rest;
    if (word.text == "$HOME")
        rest = {};
    else if (word.text.starts_with("$HOME/"))
        rest = std::string_view(word.text).substr(6);
    else
        return std::nullopt;
    if (rest.find_first_of("${\\`") != std::string_view::npos)
        return std::nullopt;
    return word.text;
}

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

bool matchesEveryName(std::string_view name)
{
    if (name.find_first_of("*?[") == std::string_view::npos)
        return false;
    std::string rest;
    for (std::size_t i = 0; i < name.size(); ++i) {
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

void PermissionEngine::setWorkingDirectory(const std::filesystem::path& workingDirectory)
{
    paths = paths.withWorkingDirectory(workingDirectory);
}

PermissionDecision PermissionEngine::decide(const ToolCall& call) const
{
    if (mode == PermissionMode::bypassPermissions) {
        auto isAsk = [](const PermissionRuleEntry& entry) { return entry.behavior == PermissionBehavior::ask; };
        if (std::any_of(rules.begin(), rules.end(), isAsk)) {
            auto copy = *this;
            std::erase_if(copy.rules, isAsk);
            return copy.decide(call);
        }
    }
    if (call.tool == "Bash")
        return decideBash(call.primary.value_or(""), true);
    if (call.tool == "RunInTerminal")
        return decideBash(call.primary.value_or(""), false);
    if (auto kind = pathToolKindOf(call.tool))
        return decidePath(call, *kind);
    return decideGeneric(call);
}

PermissionDecision PermissionEngine::decideGeneric(const ToolCall& call) const
{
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

PermissionDecision PermissionEngine::decideBash(std::string_view command, bool sandboxed) const
{
    auto analysis = ShellCommand::analyze(command);
    if (analysis.subcommands.empty())
        return { PermissionBehavior::ask, "Comando vazio" };

    std::optional<std::string> note;
    bool critical = false;
    bool allAllowed = true;
    RealPaths real(paths);
    for (std::size_t i = 0; i < analysis.subcommands.size(); ++i) {
        const auto& subcommand = analysis.subcommands[i];
        bool fromInput = analysis.operandsFromInput[i];
        auto words = ShellCommand::parsedWords(subcommand);
        ToolCall call { "Bash", subcommand, false };
        auto firstMatching = [&](PermissionBehavior behavior) -> const PermissionRuleEntry* {
            for (const auto& entry : rules) {
                if (entry.behavior == behavior && entry.rule.matches(call))
                    return &entry;
            }
            return nullptr;
        };
        if (auto deny = firstMatching(PermissionBehavior::deny))
            return { PermissionBehavior::deny, "Regra deny: " + describe(deny->rule) };
        if (auto hidden = readDenyCovering(subcommand, words, real))
            return { PermissionBehavior::deny, "Regra deny: " + describe(*hidden) };
        if (!note) {
            if (auto reached = recursiveReadReachingDenied(words))
                note = describe(*reached) + " (a busca recursiva pode ler um arquivo negado; a ferramenta Grep os pula)";
        }
        critical = critical || isCriticalRemoval(words, fromInput);
        if (!note) {
            if (auto ask = firstMatching(PermissionBehavior::ask))
                note = describe(ask->rule);
        }
        bool byRule = firstMatching(PermissionBehavior::allow) != nullptr;
        bool spared = sandboxed
            ? byRule || (!analysis.writesViaRedirect && isReadOnly(words, fromInput, real))
                || (mode == PermissionMode::acceptEdits && isFileCommandInsideProject(words, fromInput, real))
            : byRule;
        if (!spared)
            allAllowed = false;
    }

    if (critical)
        return { PermissionBehavior::ask,
            "rm em caminho crítico (raiz, home ou projeto) nunca é aprovado automaticamente" };
    if (note)
        return { PermissionBehavior::ask, "Regra ask: " + *note };
    if (mode == PermissionMode::bypassPermissions)
        return { PermissionBehavior::allow, "Modo bypassPermissions" };
    if (!sandboxed && mode == PermissionMode::plan)
        return { PermissionBehavior::deny, "Modo plan: o terminal não roda comandos durante o planejamento" };
    if (analysis.isAnalyzable) {
        if (allAllowed)
            return { PermissionBehavior::allow, "Todos os subcomandos liberados" };
        if (mode == PermissionMode::dontAsk)
            return { PermissionBehavior::deny, "Modo dontAsk: não está pré-aprovado" };
        return { PermissionBehavior::ask, "Bash pede confirmação", true };
    }
    if (mode == PermissionMode::dontAsk)
        return { PermissionBehavior::deny, "Comando não analisável" };
    return { PermissionBehavior::ask, "Comando não analisável (substituição ou aspas abertas)", true };
}

PermissionDecision PermissionEngine::decidePath(const ToolCall& call, PathToolKind kind) const
{
    auto resolved = paths.resolve(call.primary ? *call.primary : ".");
    RealPaths realPaths(paths);
    const auto& real = realPaths.of(resolved);
    bool writes = kind == PathToolKind::write;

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

    if (auto deny = firstMatching(PermissionBehavior::deny))
        return { PermissionBehavior::deny, "Regra deny: " + describe(deny->rule) };
    if (auto ask = firstMatching(PermissionBehavior::ask))
        return { PermissionBehavior::ask, "Regra ask: " + describe(ask->rule) };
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
        if (mode == PermissionMode::acceptEdits && paths.isReallyInsideProject(resolved, realPaths))
            return { PermissionBehavior::allow, "acceptEdits: edição dentro do projeto" };
        if (mode == PermissionMode::dontAsk)
            return { PermissionBehavior::deny, "Modo dontAsk: não está pré-aprovado" };
        return { PermissionBehavior::ask, "Edição pede confirmação", true };
    }
    if (paths.isReallyInsideProject(resolved, realPaths))
        return { PermissionBehavior::allow, "Leitura dentro do projeto" };
    if (mode == PermissionMode::dontAsk)
        return { PermissionBehavior::deny, "Modo dontAsk: leitura fora do projeto" };
    return { PermissionBehavior::ask, "Leitura fora do projeto", true };
}

bool PermissionEngine::isReadDenied(std::string_view path) const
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

std::optional<std::string> PermissionEngine::certainPath(const Word& word) const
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
            if (!part.empty() && part.find_first_of("*?[") != std::string_view::npos
                && (part.starts_with('.') || part.starts_with('[')))
                return std::nullopt;
            at = end + 1;
        }
    }
    return paths.resolve(*text);
}

bool PermissionEngine::certainlyInsideProject(const Word& word, RealPaths& real) const
{
    auto path = certainPath(word);
    if (!path || !paths.isReallyInsideProject(*path, real))
        return false;
    const auto& text = word.text;
    if (text.starts_with('/') || text.starts_with('~') || text.starts_with("$HOME"))
        return true;
    int depth = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('/', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view part(text.data() + at, end - at);
        if (part == "..")
            --depth;
        else if (!part.empty() && part != ".")
            ++depth;
        if (depth < 0)
            return false;
        at = end + 1;
    }
    return true;
}

bool PermissionEngine::pathArgsInsideProject(const Words& words, std::size_t from, RealPaths& real) const
{
    for (const auto& operand : pathOperands(words, from)) {
        if (!certainlyInsideProject(operand, real))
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

std::optional<std::size_t> PermissionEngine::gitVerb(const Words& words, bool folderInside, RealPaths& real) const
{
    if (words.size() < 2)
        return std::nullopt;
    std::size_t at = 1;
    while (words[at].text == "-C" && at + 1 < words.size()) {
        if (folderInside && !certainlyInsideProject(words[at + 1], real))
            return std::nullopt;
        at += 2;
        if (at >= words.size())
            return std::nullopt;
    }
    return at;
}

bool PermissionEngine::isReadOnly(std::string_view subcommand, bool operandsFromInput) const
{
    RealPaths real(paths);
    return isReadOnly(ShellCommand::parsedWords(subcommand), operandsFromInput, real);
}

bool PermissionEngine::isReadOnly(const Words& words, bool operandsFromInput, RealPaths& real) const
{
    if (words.empty() || operandsFromInput)
        return false;
    const auto& first = words.front().text;
    if (first == "git") {
        auto verbAt = gitVerb(words, true, real);
        if (!verbAt)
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
        }
        return pathArgsInsideProject(words, args, real);
    }
    if (!isOneOf(first, readOnlyCommands))
        return false;
    if (first == "find") {
        for (const auto& word : words) {
            if (isOneOf(word.text, findActions))
                return false;
        }
    }
    if (first == "cd") {
        if (words.size() != 2 || words[1].text.starts_with('-'))
            return false;
        if (hasReadToolDenyRule())
            return false;
    }
    return pathArgsInsideProject(words, 1, real);
}

bool PermissionEngine::isFileCommandInsideProject(std::string_view subcommand, bool operandsFromInput) const
{
    RealPaths real(paths);
    return isFileCommandInsideProject(ShellCommand::parsedWords(subcommand), operandsFromInput, real);
}

bool PermissionEngine::isFileCommandInsideProject(const Words& words, bool operandsFromInput, RealPaths& real) const
{
    if (words.empty() || !isOneOf(words.front().text, fileCommands) || operandsFromInput)
        return false;
    std::vector<Word> operands;
    if (words.front().text == "sed") {
        // Only a script that edits text: "e" would run a command, "w"/"r"
        // reach other files, and a script file is unknown.
        auto files = SedScript::editedFiles(std::vector<Word>(words.begin() + 1, words.end()));
        if (!files)
            return false;
        operands = std::move(*files);
    } else {
        operands = pathOperands(words, 1);
    }
    for (const auto& operand : operands) {
        if (!certainlyInsideProject(operand, real))
            return false;
        auto path = certainPath(operand);
        if (!path || !exists(*path) || paths.isProtected(*path))
            return false;
    }
    return true;
}

bool PermissionEngine::isCriticalRemoval(std::string_view subcommand, bool operandsFromInput) const
{
    return isCriticalRemoval(ShellCommand::parsedWords(subcommand), operandsFromInput);
}

bool PermissionEngine::isCriticalRemoval(const Words& words, bool operandsFromInput) const
{
    if (words.empty() || (words.front().text != "rm" && words.front().text != "rmdir"))
        return false;
    // Targets that arrive at run time cannot be known.
    if (operandsFromInput)
        return true;
    if (words.size() < 2)
        return false;
    auto working = paths.workingPath();
    auto isCritical = [&](const std::string& candidate) {
        if (PathPolicy::normalized(candidate) == "/")
            return true;
        if (candidate == paths.homePath())
            return true;
        if (candidate == "/")
            return working.starts_with('/');
        std::string_view c = candidate;
        if (c.ends_with('/'))
            c.remove_suffix(1);
        return c == working || (working.size() > c.size() && working.starts_with(c) && working[c.size()] == '/');
    };
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].text.starts_with('-'))
            continue;
        auto text = expandedText(words[i]);
        if (!text)
            return true;
        if (isCritical(paths.resolve(*text)))
            return true;
        std::string_view parent;
        auto last = lastComponent(*text, parent);
        if (matchesEveryName(last)) {
            auto folder = parent.empty() ? std::string(".") : std::string(parent);
            if (isCritical(paths.resolve(folder)))
                return true;
        }
    }
    return false;
}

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
    return readDenyCovering(subcommand, ShellCommand::parsedWords(subcommand), real);
}

std::optional<PermissionRule> PermissionEngine::readDenyCovering(std::string_view subcommand, const Words& words,
    RealPaths& real) const
{
    if (!hasReadToolDenyRule() || words.empty())
        return std::nullopt;
    std::vector<std::string> candidates;
    const auto& first = words.front().text;
    auto verb = first == "git" ? gitVerb(words, false, real) : std::nullopt;
    if (verb && isOneOf(words[*verb].text, readOnlyGit)) {
        std::vector<std::string> arguments;
        for (std::size_t i = *verb + 1; i < words.size(); ++i) {
            if (!words[i].text.starts_with('-'))
                arguments.push_back(words[i].text);
        }
        candidates = arguments;
        for (const auto& argument : arguments) {
            auto colon = argument.find(':');
            if (colon != std::string::npos)
                candidates.push_back(argument.substr(colon + 1));
        }
    } else if (isOneOf(first, fileReaders)) {
        for (const auto& operand : pathOperands(words, 1))
            candidates.push_back(operand.text);
    }
    // Whatever the command, a file redirected into it is read.
    for (const auto& file : ShellCommand::inputFiles(subcommand))
        candidates.push_back(file.text);
    for (const auto& text : candidates) {
        if (auto rule = readDenyMatching(paths.resolve(text), real))
            return rule;
    }
    return std::nullopt;
}

std::optional<PermissionRule> PermissionEngine::recursiveReadReachingDenied(std::string_view subcommand) const
{
    return recursiveReadReachingDenied(ShellCommand::parsedWords(subcommand));
}

std::optional<PermissionRule> PermissionEngine::recursiveReadReachingDenied(const Words& words) const
{
    if (!hasReadToolDenyRule() || words.empty())
        return std::nullopt;
    const auto& first = words.front().text;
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
        if (auto path = certainPath(operand))
            folders.push_back(*path);
    }
    if (folders.empty() && first != "diff")
        folders.push_back(paths.workingPath());
    for (const auto& folder : folders) {
        if (auto rule = readDenyInside(folder))
            return rule;
    }
    return std::nullopt;
}

} // namespace zephra

#include "ZephraCodeKit/Permissions/ShellCommand.h"

#include "ZephraCodeKit/Permissions/ShellLexer.h"

#include <algorithm>
#include <array>
#include <optional>

// Reading goes through ShellLexer, the one model of bash's quoting; this file
// splits its tokens into simple commands, follows wrappers and nested
// command lines, and decides whether the line stays inside the grammar the
// reader understands. Anything outside it makes the line not analysable.
namespace zephra {

namespace {

constexpr int maxNesting = 8;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

template<std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N>& names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// --- What variables and builtins do ------------------------------------------

// Variables through which bash itself runs or reads later words differently:
// the command search, start-up files and option state, word splitting and
// globbing, prompts expanded under tracing, and values bash evaluates as
// arithmetic. Assigned anywhere, they make a line not analysable.
constexpr std::array<std::string_view, 38> shellVariableNames { "PATH", "IFS", "ENV", "HOME", "CDPATH", "GLOBIGNORE",
    "GLOBSORT", "RANDOM", "SRANDOM", "OPTIND", "OPTARG", "OPTERR", "HISTCMD", "LINENO", "SECONDS", "EPOCHSECONDS",
    "EPOCHREALTIME", "PS0", "PS1", "PS2", "PS3", "PS4", "PROMPT_COMMAND", "SHELLOPTS", "POSIXLY_CORRECT",
    "EXECIGNORE", "FIGNORE", "FUNCNEST", "HOSTFILE", "INPUTRC", "MAIL", "MAILPATH", "MAILCHECK", "OLDPWD", "PWD",
    "TMOUT", "TIMEFORMAT", "HISTFILE" };
// Every BASH* variable (BASH_ENV, BASH_CMDS, BASH_ALIASES, BASHOPTS,
// BASH_XTRACEFD, BASH_FUNC_…) and the completion settings.
constexpr std::array<std::string_view, 2> shellVariablePrefixes { "BASH", "COMP_" };
// Variables through which a program the read-only tests spare loads or
// starts other code: the dynamic loader and the C library, interpreters,
// git's and less's settings, pagers, editors, configuration folders. In
// front of a command they stay visible in its subcommand, which is then not
// spared; assigned on their own they may change an exported value that
// later commands inherit.
constexpr std::array<std::string_view, 21> programVariableNames { "SHELL", "PAGER", "MANPAGER", "EDITOR", "VISUAL",
    "BROWSER", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "TERMINFO", "TERMINFO_DIRS",
    "GCONV_PATH", "LOCPATH", "NLSPATH", "HOSTALIASES", "LOCALDOMAIN", "RES_OPTIONS", "GREP_OPTIONS", "SSH_ASKPASS",
    "SUDO_ASKPASS" };
constexpr std::array<std::string_view, 11> programVariablePrefixes { "LD_", "DYLD_", "PYTHON", "RUBY", "PERL",
    "NODE_OPTIONS", "GIT_", "LESS", "GLIBC_", "MALLOC_", "SUDO_" };
// The locale decides which bytes form one character, and in some encodings
// the second byte of a character is a backslash or a quote.
constexpr std::array<std::string_view, 3> localeVariablePrefixes { "LANG", "LC_", "LANGUAGE" };

// Builtins that declare variables, with the option letters that keep their
// arguments plain (no arrays, integers, name references or attributes that
// evaluate a later assignment).
constexpr std::array<std::string_view, 5> declarationBuiltins { "declare", "typeset", "local", "export", "readonly" };
constexpr std::string_view plainDeclarationOptions = "xrgpfF";
// Builtins that assign to or test variables named by their arguments; a
// subscript in such a name is arithmetic and may run code.
constexpr std::array<std::string_view, 5> namingBuiltins { "read", "unset", "getopts", "wait", "printf" };
constexpr std::array<std::string_view, 2> testBuiltins { "test", "[" };
// Builtins that change what a later word runs, run a file's or a callback's
// commands, or evaluate arithmetic: never understood.
constexpr std::array<std::string_view, 11> redefiningBuiltins { "hash", "enable", "alias", "shopt", "source", ".",
    "let", "mapfile", "readarray", "compgen", "complete" };
// Reserved words that open a compound command the reader does not follow.
constexpr std::array<std::string_view, 6> unfollowedKeywords { "case", "select", "function", "coproc", "[[", "esac" };
// Reserved words after which the next word is again a command name.
constexpr std::array<std::string_view, 12> commandKeywords { "!", "{", "}", "if", "then", "elif", "else", "fi", "do",
    "done", "while", "until" };
// "set" options that change nothing about what runs.
constexpr std::string_view plainSetLetters = "euxvCbhmnfaBHPT";
constexpr std::array<std::string_view, 8> plainSetOptions { "pipefail", "errexit", "nounset", "xtrace", "noclobber",
    "verbose", "noglob", "allexport" };

bool isName(std::string_view name)
{
    if (name.empty() || isAsciiDigit(name.front()))
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '_'; });
}

template<std::size_t N, std::size_t M>
bool isListed(std::string_view name, const std::array<std::string_view, N>& names,
    const std::array<std::string_view, M>& prefixes)
{
    return isOneOf(name, names)
        || std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// A locale value that keeps bytes meaning what they mean in UTF-8.
bool isPlainLocale(std::string_view value)
{
    if (value.empty() || value == "C" || value == "POSIX")
        return true;
    bool plain = std::all_of(value.begin(), value.end(),
        [](char c) { return isAsciiAlpha(c) || isAsciiDigit(c) || c == '_' || c == '.' || c == '-' || c == '@'; });
    auto dot = value.find('.');
    if (!plain || dot == std::string_view::npos)
        return false;
    auto encoding = value.substr(dot + 1, value.find('@') == std::string_view::npos ? std::string_view::npos
                                                                                    : value.find('@') - dot - 1);
    return encoding == "UTF-8" || encoding == "utf8" || encoding == "utf-8" || encoding == "UTF8";
}

enum class VariableRole { plain, program, shell };

// What assigning `value` (as written) to `name` may change.
VariableRole roleOf(std::string_view name, std::string_view value)
{
    if (!isName(name) || isListed(name, shellVariableNames, shellVariablePrefixes))
        return VariableRole::shell;
    bool locale = std::any_of(localeVariablePrefixes.begin(), localeVariablePrefixes.end(),
        [&](std::string_view prefix) { return name.starts_with(prefix); });
    if (locale && !isPlainLocale(value))
        return VariableRole::shell;
    if (isListed(name, programVariableNames, programVariablePrefixes))
        return VariableRole::program;
    return VariableRole::plain;
}

bool isPlainAssignment(std::string_view name, std::string_view value)
{
    return roleOf(name, value) == VariableRole::plain;
}

bool isRiskyVariable(std::string_view name) { return roleOf(name, {}) != VariableRole::plain; }

// NAME=, NAME+= or NAME[…]= at the start of a word as written: how bash
// recognises an assignment. `subscript` tells the last form.
struct AssignmentShape {
    std::string_view name;
    std::string_view value;
    bool subscript = false;
};

std::optional<AssignmentShape> assignmentShape(std::string_view word)
{
    std::size_t k = 0;
    if (word.empty() || isAsciiDigit(word[0]))
        return std::nullopt;
    while (k < word.size() && (isAsciiAlpha(word[k]) || isAsciiDigit(word[k]) || word[k] == '_'))
        ++k;
    if (k == 0)
        return std::nullopt;
    AssignmentShape shape;
    shape.name = word.substr(0, k);
    if (k < word.size() && word[k] == '[') {
        auto close = word.find(']', k);
        if (close == std::string_view::npos)
            return std::nullopt;
        shape.subscript = true;
        k = close + 1;
    }
    if (k < word.size() && word[k] == '+')
        ++k;
    if (k >= word.size() || word[k] != '=')
        return std::nullopt;
    shape.value = word.substr(k + 1);
    return shape;
}

struct Token {
    std::string_view text; // as written
    std::size_t start = 0;

    // Quotes removed, as bash passes the word on; read on first use, since
    // most checks look at a few words only.
    const ShellCommand::Word& parsed() const
    {
        if (!m_parsed)
            m_parsed = ShellCommand::parse(text);
        return *m_parsed;
    }
    std::string_view word() const { return parsed().text; }

private:
    mutable std::optional<ShellCommand::Word> m_parsed;
};

bool allDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// The words of one simple command as bash splits them; a redirection
// operator and its target make one token.
std::vector<Token> tokens(std::string_view text)
{
    auto lexed = ShellLexer::lex(text);
    std::vector<Token> result;
    result.reserve(lexed.tokens.size());
    const auto& toks = lexed.tokens;
    for (std::size_t k = 0; k < toks.size(); ++k) {
        auto start = toks[k].start;
        auto end = toks[k].end;
        if (toks[k].kind == ShellLexer::Kind::redirection && k + 1 < toks.size()
            && toks[k + 1].kind == ShellLexer::Kind::word)
            end = toks[++k].end;
        else if (toks[k].kind != ShellLexer::Kind::word && toks[k].kind != ShellLexer::Kind::redirection)
            continue;
        Token token;
        token.text = text.substr(start, end - start);
        token.start = start;
        result.push_back(std::move(token));
    }
    return result;
}

bool startsWithDash(std::string_view token) { return token.starts_with('-'); }

bool isDecimalInteger(std::string_view text)
{
    if (text.starts_with('-') || text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (char c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

bool isDuration(std::string_view text)
{
    if (text.empty())
        return false;
    std::size_t i = 0;
    while (i < text.size() && (isAsciiDigit(text[i]) || text[i] == '.'))
        ++i;
    if (i == 0)
        return false;
    if (i == text.size())
        return true;
    return i + 1 == text.size() && (text[i] == 's' || text[i] == 'm' || text[i] == 'h' || text[i] == 'd');
}

// What a program that runs another command takes for itself before it:
// letters that take a value (attached or in the next word), letters whose
// value can only be attached, letters without a value, long options that
// take the next word unless given "=value", long options without a value,
// and the options that make it run the command in another folder. With
// `anyLetter` or `anyLong`, unknown options are taken as flags; without, the
// program cannot be followed past them.
struct CommandOptions {
    std::string_view lettersWithValue {};
    std::string_view lettersWithAttachedValue {};
    std::string_view flagLetters {};
    bool anyLetter = false;
    bool anyLong = true;
    bool loneDashIsOption = false;
    std::array<std::string_view, 11> longWithValue {};
    std::array<std::string_view, 6> longFlags {};
    std::string_view folderLetters {};
    std::array<std::string_view, 2> folderLongs {};
};

constexpr CommandOptions xargsOptions { .lettersWithValue = "adEILnPs",
    .lettersWithAttachedValue = "eil",
    .flagLetters = "0oprtx",
    .longWithValue = { "--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-chars",
        "--process-slot-var" } };
// "-S" splits a string into more words: not followed.
constexpr CommandOptions envOptions { .lettersWithValue = "uC",
    .flagLetters = "i0v",
    .anyLong = false,
    .loneDashIsOption = true,
    .longWithValue = { "--unset", "--chdir" },
    .longFlags = { "--ignore-environment", "--null", "--debug", "--default-signal", "--ignore-signal",
        "--block-signal" },
    .folderLetters = "C",
    .folderLongs = { "--chdir" } };
constexpr CommandOptions sudoOptions { .lettersWithValue = "ugCDhprtUTR",
    .anyLetter = true,
    .longWithValue = { "--user", "--group", "--chdir", "--host", "--prompt", "--role", "--type", "--other-user",
        "--command-timeout", "--chroot", "--close-from" },
    .folderLetters = "DR",
    .folderLongs = { "--chdir", "--chroot" } };
constexpr CommandOptions timeoutOptions { .lettersWithValue = "sk",
    .anyLetter = true,
    .longWithValue = { "--signal", "--kill-after" } };
constexpr CommandOptions stdbufOptions { .lettersWithValue = "ioe",
    .anyLetter = true,
    .longWithValue = { "--input", "--output", "--error" } };

// The index of the first word after the program's own options (past the
// end when there is none); absent at an option it cannot follow.
std::optional<std::size_t> skipOptions(const std::vector<Token>& toks, const CommandOptions& options,
    bool& changesFolder)
{
    std::size_t i = 1;
    while (i < toks.size()) {
        auto token = toks[i].word();
        if (token == "--")
            return i + 1;
        if (token == "-" && options.loneDashIsOption) {
            ++i;
            continue;
        }
        if (!token.starts_with('-') || token == "-")
            return i;
        if (token.starts_with("--")) {
            auto equals = token.find('=');
            auto name = token.substr(0, equals);
            if (isOneOf(name, options.folderLongs))
                changesFolder = true;
            if (isOneOf(name, options.longWithValue)) {
                i += equals == std::string_view::npos ? 2 : 1;
                continue;
            }
            if (!options.anyLong && !isOneOf(name, options.longFlags))
                return std::nullopt;
            ++i;
            continue;
        }
        std::size_t consumed = 1;
        for (std::size_t k = 1; k < token.size(); ++k) {
            char c = token[k];
            if (options.folderLetters.find(c) != std::string_view::npos)
                changesFolder = true;
            if (options.lettersWithValue.find(c) != std::string_view::npos) {
                if (k + 1 == token.size())
                    consumed = 2;
                break;
            }
            if (options.lettersWithAttachedValue.find(c) != std::string_view::npos)
                break;
            if (!options.anyLetter && options.flagLetters.find(c) == std::string_view::npos)
                return std::nullopt;
        }
        i += consumed;
    }
    return i;
}

struct Stripped {
    std::string_view text; // a part of the segment
    std::vector<Token> tokens; // the words of `text`
    bool operandsFromInput = false;
};

std::size_t leadingCount(std::string_view first, const std::vector<Token>& toks, bool& fromInput, bool& stop)
{
    auto count = toks.size();
    auto second = count > 1 ? toks[1].word() : std::string_view();
    if (ShellCommand::isSafeEnvAssignment(first))
        return 1;
    // Bash finds a quoted or escaped program name all the same ("\\nohup").
    std::string_view name = toks[0].word();
    // Reserved words that only open or close a compound command.
    static constexpr std::array<std::string_view, 14> keywords { "if", "then", "elif", "else", "fi", "do", "done",
        "while", "until", "!", "{", "}", "esac", "coproc" };
    for (auto keyword : keywords) {
        if (first == keyword)
            return 1;
    }
    if (name == "nohup" || name == "builtin" || name == "noglob")
        return 1;
    if (name == "time")
        return second == "-p" ? 2 : 1;
    if (name == "function")
        return count > 1 ? 2 : 1;
    // A function definition: "f()" or "f(){".
    if (first.size() > 2 && first.find("()") != std::string_view::npos && first.find("()") > 0)
        return 1;
    if (name == "command") {
        if (count > 1 && !startsWithDash(second))
            return 1;
        if ((second == "-p" || second == "--") && count > 2)
            return 2;
        stop = true;
        return 0;
    }
    if (name == "exec") {
        std::size_t i = 1;
        while (i < count && startsWithDash(toks[i].word())) {
            auto option = toks[i].word();
            if (option == "--") {
                ++i;
                break;
            }
            i += option == "-a" ? 2 : 1;
        }
        if (i >= count) {
            stop = true;
            return 0;
        }
        return i;
    }
    if (name == "xargs") {
        bool ignored = false;
        auto options = skipOptions(toks, xargsOptions, ignored);
        if (!options || *options >= count) {
            stop = true;
            return 0;
        }
        fromInput = true;
        return *options;
    }
    if (name == "env") {
        bool changesFolder = false;
        auto options = skipOptions(toks, envOptions, changesFolder);
        // Without a command, env lists the environment: keep it whole.
        if (!options || *options >= count) {
            stop = true;
            return 0;
        }
        if (changesFolder)
            fromInput = true;
        return *options;
    }
    if (name == "nice") {
        if (count == 1)
            return 1;
        if (second == "-n" && count > 2)
            return 3;
        if (startsWithDash(second))
            return isDecimalInteger(second.substr(1)) ? 2 : 1;
        return 1;
    }
    if (name == "timeout" || name == "stdbuf") {
        bool ignored = false;
        auto options = skipOptions(toks, name == "timeout" ? timeoutOptions : stdbufOptions, ignored);
        if (!options || *options >= count)
            return count;
        // "timeout" takes a duration before the command.
        return name == "timeout" && isDuration(toks[*options].word()) ? *options + 1 : *options;
    }
    stop = true;
    return 0;
}

Stripped stripWrappers(std::string_view segment)
{
    Stripped result;
    std::string_view text = segment;
    while (true) {
        auto toks = tokens(text);
        bool stop = toks.empty();
        auto drop = stop ? 0 : leadingCount(toks[0].text, toks, result.operandsFromInput, stop);
        if (stop || drop == 0) {
            result.tokens = std::move(toks);
            break;
        }
        if (drop >= toks.size()) {
            text = {};
            break;
        }
        text = text.substr(toks[drop].start);
    }
    result.text = text;
    return result;
}

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view baseName(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Command text that a subcommand hands to a shell of its own: the script of
// "eval", "sh -c", "trap", or what "find -exec" runs.
struct Nested {
    std::string text;
    bool known = true;
    bool operandsFromInput = false;
};

std::vector<Nested> nestedCommands(std::string_view subcommand, const std::vector<Token>& toks)
{
    std::vector<Nested> result;
    if (toks.empty())
        return result;
    auto first = ShellCommand::parse(toks[0].text).text;
    auto joined = [&](std::size_t from, std::size_t to) {
        Nested nested;
        for (std::size_t i = from; i < to; ++i) {
            auto word = ShellCommand::parse(toks[i].text);
            if (word.expands)
                nested.known = false;
            if (!nested.text.empty())
                nested.text += ' ';
            nested.text += word.text;
        }
        return nested;
    };

    // Programs that run the rest of their words as a command of its own, with
    // other rights or as an applet: that command is judged too.
    auto name = baseName(first);
    if ((name == "sudo" || name == "doas" || name == "busybox") && toks.size() > 1) {
        std::size_t i = 1;
        bool changesFolder = false;
        if (name != "busybox")
            i = skipOptions(toks, sudoOptions, changesFolder).value_or(toks.size());
        if (i < toks.size()) {
            Nested nested;
            nested.text = std::string(subcommand.substr(toks[i].start));
            nested.operandsFromInput = changesFolder;
            result.push_back(std::move(nested));
        }
        return result;
    }
    if (name == "su") {
        for (std::size_t i = 1; i + 1 < toks.size(); ++i) {
            if (toks[i].word() == "-c" || toks[i].word() == "--command") {
                result.push_back(joined(i + 1, i + 2));
                break;
            }
        }
        return result;
    }
    if (first == "eval" && toks.size() > 1) {
        result.push_back(joined(1, toks.size()));
        return result;
    }
    if (first == "trap" && toks.size() > 2) {
        std::size_t i = 1;
        if (toks[i].text == "--")
            ++i;
        if (i + 1 < toks.size() && !toks[i].text.starts_with('-'))
            result.push_back(joined(i, i + 1));
        return result;
    }
    static constexpr std::array<std::string_view, 6> shells { "sh", "bash", "dash", "zsh", "ksh", "mksh" };
    bool isShell = false;
    for (auto shell : shells) {
        if (baseName(first) == shell)
            isShell = true;
    }
    if (isShell) {
        bool sawC = false;
        for (std::size_t i = 1; i < toks.size(); ++i) {
            auto token = toks[i].text;
            if (token == "-o" || token == "+o" || token == "--rcfile" || token == "--init-file") {
                ++i;
                continue;
            }
            if ((token.starts_with('-') || token.starts_with('+')) && token.size() > 1) {
                if (!token.starts_with("--") && token.find('c') != std::string_view::npos)
                    sawC = true;
                continue;
            }
            if (sawC)
                result.push_back(joined(i, i + 1));
            break;
        }
        return result;
    }
    if (first == "find") {
        for (std::size_t i = 1; i < toks.size(); ++i) {
            auto word = ShellCommand::parse(toks[i].text).text;
            if (word != "-exec" && word != "-execdir" && word != "-ok" && word != "-okdir")
                continue;
            std::size_t end = i + 1;
            while (end < toks.size()) {
                auto text = ShellCommand::parse(toks[end].text).text;
                if (text == ";" || text == "\\;" || text == "+")
                    break;
                ++end;
            }
            Nested nested;
            for (std::size_t k = i + 1; k < end; ++k) {
                if (!nested.text.empty())
                    nested.text += ' ';
                nested.text += toks[k].text;
            }
            nested.operandsFromInput = true;
            if (!nested.text.empty())
                result.push_back(std::move(nested));
            i = end;
        }
    }
    return result;
}

// Work allowed for one line, so that a hostile line cannot make the analysis
// grow faster than the line: nested "eval $(…)" would otherwise be read again
// at every level. Past the bound the rest is unknown and the line asks.
struct Budget {
    std::size_t bytes = 0;
    std::size_t subcommands = 0;
    bool exceeded = false;

    bool take(std::size_t size)
    {
        if (exceeded || size > bytes || subcommands == 0) {
            exceeded = true;
            return false;
        }
        bytes -= size;
        return true;
    }
};


// A simple command of the line: its span in the text.
struct Segment {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Split {
    std::vector<Segment> segments;
    bool understood = true;
    bool writes = false;
    bool mayRepeat = false;
};

// Whether a redirection operator (descriptor digits removed) with its target
// as written may write a file. Only spaces may stand between an operator and
// a "/dev/null" that counts as such.
bool redirectionWrites(std::string_view op, std::string_view between, std::string_view target)
{
    bool devNull = target == "/dev/null" && std::all_of(between.begin(), between.end(), [](char c) { return c == ' '; });
    if (op == ">&")
        return !(devNull || target == "-" || (!target.empty() && allDigits(target))
            || (target.size() > 1 && target.back() == '-' && allDigits(target.substr(0, target.size() - 1))));
    if (op == "&>" || op == "&>>" || op == "<>")
        return true;
    if (op == ">" || op == ">>" || op == ">|")
        return !devNull;
    return false;
}

std::string_view withoutDigits(std::string_view op)
{
    while (!op.empty() && isAsciiDigit(op.front()))
        op.remove_prefix(1);
    return op;
}

// Cuts the tokens into simple commands and checks the grammar around them:
// subshells only where a command starts, no arithmetic commands, function
// definitions or case, every redirection with a target, and assignments the
// reader can vouch for.
Split split(std::string_view text, const ShellLexer::Lexed& lexed)
{
    Split result;
    const auto& toks = lexed.tokens;
    constexpr auto none = std::string_view::npos;
    std::size_t start = none;
    std::size_t end = 0;
    bool commandStart = true;
    bool forName = false;
    bool programAssignment = false; // waits for the command it is meant for
    auto finish = [&] {
        if (programAssignment)
            result.understood = false;
        programAssignment = false;
        if (start != none)
            result.segments.push_back({ start, end });
        start = none;
        commandStart = true;
        forName = false;
    };
    auto raw = [&](const ShellLexer::Token& token) { return text.substr(token.start, token.end - token.start); };
    for (std::size_t k = 0; k < toks.size(); ++k) {
        const auto& token = toks[k];
        switch (token.kind) {
        case ShellLexer::Kind::separator:
            finish();
            break;
        case ShellLexer::Kind::open:
            if (!commandStart || start != none) {
                // "name()" defines a function; "x=(…)" assigns an array;
                // "@(…)" is an extended glob.
                result.understood = false;
                result.mayRepeat = true;
            }
            if (k + 1 < toks.size() && toks[k + 1].kind == ShellLexer::Kind::open && toks[k + 1].start == token.end)
                result.understood = false; // "((…))" is arithmetic
            finish();
            break;
        case ShellLexer::Kind::close:
            finish();
            if (k + 1 < toks.size() && toks[k + 1].kind == ShellLexer::Kind::word)
                result.understood = false;
            break;
        case ShellLexer::Kind::redirection: {
            if (start == none)
                start = token.start;
            end = token.end;
            if (k + 1 >= toks.size() || toks[k + 1].kind != ShellLexer::Kind::word) {
                result.understood = false; // no target
                break;
            }
            const auto& target = toks[++k];
            auto op = withoutDigits(raw(token));
            if (redirectionWrites(op, text.substr(token.end, target.start - token.end), raw(target)))
                result.writes = true;
            end = target.end;
            break;
        }
        case ShellLexer::Kind::word: {
            auto word = raw(token);
            if (start == none)
                start = token.start;
            end = token.end;
            if (word.starts_with(">("))
                result.writes = true;
            if (forName) {
                forName = false;
                if (!isPlainAssignment(word, {}))
                    result.understood = false;
                break;
            }
            if (!commandStart)
                break;
            if (isOneOf(word, commandKeywords)) {
                if (word == "while" || word == "until")
                    result.mayRepeat = true;
                break;
            }
            if (word == "for") {
                result.mayRepeat = true;
                forName = true;
                commandStart = false;
                break;
            }
            if (isOneOf(word, unfollowedKeywords)) {
                result.understood = false;
                result.mayRepeat = result.mayRepeat || word == "function" || word == "select";
                commandStart = false;
                break;
            }
            if (auto shape = assignmentShape(word)) {
                auto role = roleOf(shape->name, shape->value);
                if (shape->subscript || role == VariableRole::shell)
                    result.understood = false;
                programAssignment = programAssignment || role == VariableRole::program;
                break;
            }
            commandStart = false;
            programAssignment = false;
            break;
        }
        }
    }
    finish();
    return result;
}

// Builtins whose arguments the line's grammar alone does not make safe:
// declarations, names with subscripts, and builtins that change what later
// words run.
bool builtinIsUnderstood(const std::vector<Token>& toks)
{
    std::size_t at = 0;
    bool programAssignment = false;
    while (at < toks.size() && assignmentShape(toks[at].text)) {
        auto shape = assignmentShape(toks[at].text);
        auto role = roleOf(shape->name, shape->value);
        if (shape->subscript || role == VariableRole::shell)
            return false;
        programAssignment = programAssignment || role == VariableRole::program;
        ++at;
    }
    if (at >= toks.size())
        return !programAssignment;
    // A command name that expands or globs runs whatever it turns into.
    if (toks[at].parsed().expands || toks[at].parsed().globs)
        return false;
    auto name = toks[at].word();
    if (isOneOf(name, redefiningBuiltins))
        return false;
    if (isOneOf(name, declarationBuiltins)) {
        for (auto i = at + 1; i < toks.size(); ++i) {
            auto argument = toks[i].word();
            if ((argument.starts_with('-') || argument.starts_with('+')) && argument.size() > 1) {
                if (argument == "--")
                    continue;
                if (argument.substr(1).find_first_not_of(plainDeclarationOptions) != std::string_view::npos)
                    return false;
                continue;
            }
            if (toks[i].parsed().expands)
                return false;
            auto equals = argument.find('=');
            auto variable = argument.substr(0, equals);
            if (variable.ends_with('+'))
                variable.remove_suffix(1);
            auto value = equals == std::string_view::npos ? std::string_view() : argument.substr(equals + 1);
            if (!isPlainAssignment(variable, value))
                return false;
        }
        return true;
    }
    if (isOneOf(name, namingBuiltins)) {
        bool printf = name == "printf";
        for (auto i = at + 1; i < toks.size(); ++i) {
            auto argument = toks[i].word();
            if (printf) {
                if (argument != "-v")
                    continue;
                if (i + 1 >= toks.size())
                    return true;
                argument = toks[++i].word();
            }
            if (toks[i].parsed().expands || argument.find('[') != std::string_view::npos || isRiskyVariable(argument))
                return false;
            if (printf)
                return true;
        }
        return true;
    }
    if (isOneOf(name, testBuiltins)) {
        for (auto i = at + 1; i + 1 < toks.size(); ++i) {
            auto option = toks[i].word();
            if ((option == "-v" || option == "-R")
                && (toks[i + 1].parsed().expands || toks[i + 1].word().find('[') != std::string_view::npos))
                return false;
        }
        return true;
    }
    if (name == "set") {
        for (auto i = at + 1; i < toks.size(); ++i) {
            auto argument = toks[i].word();
            if (argument == "--" || argument == "-")
                return true; // the rest are positional parameters
            if ((argument.starts_with('-') || argument.starts_with('+')) && argument.size() > 1) {
                auto letters = argument.substr(1);
                if (letters.ends_with('o')) {
                    // "-o name", also at the end of a group ("-euo pipefail").
                    if (i + 1 >= toks.size() || !isOneOf(toks[i + 1].word(), plainSetOptions))
                        return false;
                    letters.remove_suffix(1);
                    ++i;
                }
                if (letters.find_first_not_of(plainSetLetters) != std::string_view::npos)
                    return false;
                continue;
            }
            return true;
        }
    }
    return true;
}

void analyzeInto(std::string_view command, ShellCommand::Analysis& analysis, bool fromInput, int depth, Budget& budget,
    bool bodyLine = false);

void analyzeSegment(std::string_view segment, ShellCommand::Analysis& analysis, bool fromInput, int depth,
    Budget& budget)
{
    if (!budget.take(segment.size()))
        return;
    auto trimmed = trimBlanks(segment);
    auto firstWord = trimmed.substr(0, std::min(trimmed.find_first_of(" \t\n"), trimmed.size()));
    if (firstWord == "while" || firstWord == "until" || firstWord == "for" || firstWord == "select"
        || firstWord == "function" || firstWord == "trap")
        analysis.mayRepeat = true;
    auto stripped = stripWrappers(trimmed);
    if (stripped.text.empty())
        return;
    if (!builtinIsUnderstood(stripped.tokens))
        analysis.isAnalyzable = false;
    --budget.subcommands;
    bool operandsFromInput = fromInput || stripped.operandsFromInput;
    auto nested = nestedCommands(stripped.text, stripped.tokens);
    analysis.subcommands.emplace_back(stripped.text);
    analysis.operandsFromInput.push_back(operandsFromInput);
    for (auto& inner : nested) {
        if (!inner.known || depth >= maxNesting) {
            analysis.isAnalyzable = false;
            if (depth >= maxNesting)
                continue;
        }
        analyzeInto(inner.text, analysis, operandsFromInput || inner.operandsFromInput, depth + 1, budget);
        if (budget.exceeded)
            return;
    }
}

// The simple commands of `command` in the order bash meets them: commands
// inside a substitution before the command whose word holds it, here-
// document body lines after the line of their operator.
void analyzeInto(std::string_view command, ShellCommand::Analysis& analysis, bool fromInput, int depth, Budget& budget,
    bool bodyLine)
{
    if (!budget.take(command.size()))
        return;
    auto lexed = ShellLexer::lex(command, bodyLine);
    auto parts = split(command, lexed);
    if (!lexed.understood || (!bodyLine && !parts.understood))
        analysis.isAnalyzable = false;
    analysis.writesViaRedirect = analysis.writesViaRedirect || parts.writes;
    analysis.mayRepeat = analysis.mayRepeat || parts.mayRepeat;
    std::size_t next = 0;
    for (const auto& segment : parts.segments) {
        for (; next < lexed.inner.size() && lexed.inner[next].at < segment.end; ++next) {
            const auto& inner = lexed.inner[next];
            if (depth >= maxNesting) {
                analysis.isAnalyzable = false;
                continue;
            }
            analyzeInto(inner.text, analysis, fromInput, depth + 1, budget, inner.isBodyLine);
            if (budget.exceeded)
                return;
        }
        analyzeSegment(command.substr(segment.start, segment.end - segment.start), analysis, fromInput, depth, budget);
        if (budget.exceeded)
            return;
    }
    for (; next < lexed.inner.size(); ++next) {
        if (depth >= maxNesting) {
            analysis.isAnalyzable = false;
            continue;
        }
        analyzeInto(lexed.inner[next].text, analysis, fromInput, depth + 1, budget, lexed.inner[next].isBodyLine);
        if (budget.exceeded)
            return;
    }
}

} // namespace

bool ShellCommand::isAssignment(std::string_view token)
{
    auto shape = assignmentShape(token);
    return shape && !shape->subscript;
}

bool ShellCommand::isSafeEnvAssignment(std::string_view token)
{
    auto equals = token.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    // Bash takes only ASCII names as assignments; anything else is a command.
    return isPlainAssignment(token.substr(0, equals), token.substr(equals + 1));
}

ShellCommand::Analysis ShellCommand::analyze(std::string_view command)
{
    Analysis analysis;
    Budget budget { 16 * command.size() + 16384, 4096 };
    analyzeInto(command, analysis, false, 0, budget);
    if (budget.exceeded) {
        analysis.isAnalyzable = false;
        analysis.isTruncated = true;
    }
    return analysis;
}

ShellCommand::Word ShellCommand::parse(std::string_view token)
{
    auto unquoted = ShellLexer::unquote(token);
    return { std::move(unquoted.text), unquoted.expands, unquoted.globs };
}

namespace {

// Walks the tokens of one simple command: plain words, and each redirection
// operator (descriptor digits removed) with its target.
template<typename OnWord, typename OnRedirection>
void walkWords(std::string_view command, OnWord&& onWord, OnRedirection&& onRedirection)
{
    auto lexed = ShellLexer::lex(command);
    const auto& toks = lexed.tokens;
    for (std::size_t k = 0; k < toks.size(); ++k) {
        auto text = command.substr(toks[k].start, toks[k].end - toks[k].start);
        if (toks[k].kind == ShellLexer::Kind::word) {
            onWord(text);
        } else if (toks[k].kind == ShellLexer::Kind::redirection && k + 1 < toks.size()
            && toks[k + 1].kind == ShellLexer::Kind::word) {
            ++k;
            onRedirection(withoutDigits(text), command.substr(toks[k].start, toks[k].end - toks[k].start));
        }
    }
}

} // namespace

std::vector<ShellCommand::Word> ShellCommand::parsedWords(std::string_view command)
{
    std::vector<Word> words;
    walkWords(
        command, [&](std::string_view token) { words.push_back(parse(token)); },
        [&](std::string_view op, std::string_view target) {
            if (op.starts_with("<<"))
                return;
            auto word = parse(target);
            if (op.ends_with('&') && (word.text == "-" || (!word.text.empty() && allDigits(word.text))))
                return;
            if (word.text == "/dev/null")
                return;
            words.push_back(std::move(word));
        });
    return words;
}

std::vector<ShellCommand::Word> ShellCommand::inputFiles(std::string_view command)
{
    std::vector<Word> files;
    walkWords(
        command, [](std::string_view) {},
        [&](std::string_view op, std::string_view target) {
            if (op != "<" && op != "<>" && op != "<&")
                return;
            auto word = parse(target);
            if (op == "<&" && (word.text == "-" || (!word.text.empty() && allDigits(word.text))))
                return;
            files.push_back(std::move(word));
        });
    return files;
}

std::vector<std::string> ShellCommand::words(std::string_view command)
{
    std::vector<std::string> result;
    for (auto& word : parsedWords(command))
        result.push_back(std::move(word.text));
    return result;
}

} // namespace zephra

// Differential harness of the shell decision against bash itself. Each line
// of ShellEffectLines.txt is decided by the engine; when it is allowed, bash
// runs it in a fresh copy of a small project inside bubblewrap (only the
// scratch folder writable, no network, own PID namespace) under `strace -f`
// and a DEBUG trap. Every program started, builtin run, file written or read
// that the decision did not allow is a failure.
//
// Table lines: "<mode> <start folder> <command>", mode one of default,
// accept (acceptEdits) and bypass (bypassPermissions); the start folder is
// where the shell's earlier calls left it, relative to the project. "⏎" in
// a command is a line feed, "⇥" a tab. A mode ending in "!" marks a line the
// engine must not allow; it is run anyway and the tracer must see its harm,
// which shows the tracer sees what it is meant to.
#include "ZephraCodeKit/Permissions/PermissionEngine.h"
#include "ZephraCodeKit/Permissions/ShellCommand.h"
#include "ZephraModelKit/Support/ShellQuoting.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

using namespace zephra;
namespace fs = std::filesystem;

namespace {

// Runs the command through the system shell with all output discarded and returns true only when
// it exits with status 0.
bool commandWorks(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Returns `text` with each occurrence of `from` replaced by `to`. The search resumes just past the
// inserted text, so a replacement that itself contains `from` is not rescanned. For example, "a⏎b"
// with "⏎" replaced by "\n" gives "a", a line feed, then "b".
std::string replaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Returns the text after the last slash, or the whole path when there is none. For example,
// "/usr/bin/git" gives "git" and "dir/" gives "".
std::string baseName(std::string_view path)
{
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Textual normalization that resolves no links and always returns an absolute path. Empty parts
// and "." are dropped, and ".." pops one part (or nothing at the top). For example,
// "/a/./b/../c//" gives "/a/c", and "" or "/.." gives "/".
std::string normalized(const std::string& path)
{
    std::vector<std::string> parts;
    std::stringstream stream(path);
    std::string part;
    while (std::getline(stream, part, '/')) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string result;
    for (const auto& p : parts)
        result += "/" + p;
    return result.empty() ? "/" : result;
}

// Matches the root itself or a path that continues it with a slash. With root "/x/p", "/x/p/a" is
// below it but "/x/pq" is not.
bool isBelow(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// The path as the kernel reached it: the folder above resolved through its
// links, the last name as written.
std::string physical(const std::string& path)
{
    // Expects an absolute path such as the reader produces. A parent directly under "/" has slash
    // 0 and resolves "/".
    auto slash = path.rfind('/');
    std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    char buffer[PATH_MAX];
    // When the parent cannot be resolved, for example because it no longer exists, the path is
    // returned unchanged.
    if (::realpath(parent.c_str(), buffer))
        return normalized(std::string(buffer) + "/" + path.substr(slash + 1));
    return path;
}

// One traced system call: what it did, the absolute normalized path it reached, and whether the
// call returned success.
struct Event {
    // `removal` covers unlink, unlinkat and rmdir as well as the source of a rename.
    enum Kind { exec, read, write, removal } kind;
    std::string path;
    bool succeeded = false;
};

// Reads `strace -f -y` output: one event per system call that starts a
// program or opens, creates, changes or removes a path.
class StraceReader {
public:
    // `start` is the working folder that any process starts with until its calls show otherwise.
    explicit StraceReader(std::string start)
        : m_start(std::move(start))
    {
    }

    // strace -f prefixes each line with the pid. When another process interrupts a call, strace
    // splits the call into an "<unfinished ...>" half and a "<... name resumed>" half. `pending`
    // holds the first half per pid until the two halves are joined. The resulting events are moved
    // out, so each reader serves a single read.
    std::vector<Event> read(const fs::path& file)
    {
        std::ifstream stream(file);
        std::string line;
        std::map<std::string, std::string> pending;
        while (std::getline(stream, line)) {
            auto space = line.find(' ');
            if (space == std::string::npos)
                continue;
            auto pid = line.substr(0, space);
            auto rest = line.substr(space + 1);
            // Drops any padding left between the pid and the call.
            while (rest.starts_with(' '))
                rest.erase(0, 1);
            if (auto at = rest.find(" <unfinished ...>"); at != std::string::npos) {
                pending[pid] = rest.substr(0, at);
                continue;
            }
            if (rest.starts_with("<... ")) {
                auto close = rest.find("resumed>");
                if (close == std::string::npos)
                    continue;
                // 8 is the length of "resumed>". For example, "openat(AT_FDCWD</p>, \"a\",
                // O_RDONLY" joined with ") = 3</p/a>" becomes one complete call.
                rest = pending[pid] + rest.substr(close + 8);
                pending.erase(pid);
            }
            handle(pid, rest);
        }
        return std::move(m_events);
    }

private:
    // Undoes strace's C-style string escapes: \n, \t, up to three octal digits, \x with two hex
    // digits, and any other escaped character taken literally (such as \" or \\). A trailing lone
    // backslash is kept. For example, the escaped form of a tab between "a" and "b" becomes a real
    // tab.
    static std::string unescaped(std::string_view text)
    {
        std::string result;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 >= text.size()) {
                result += text[i];
                continue;
            }
            char c = text[++i];
            if (c == 'n')
                result += '\n';
            else if (c == 't')
                result += '\t';
            else if (c >= '0' && c <= '7') {
                int value = 0;
                // The loop starts at the first digit and leaves i one past the last digit it used.
                // The --i that follows lets the outer ++i land on the next character.
                for (int k = 0; k < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k, ++i)
                    value = value * 8 + (text[i] - '0');
                --i;
                result += static_cast<char>(value);
            } else if (c == 'x' && i + 2 < text.size()) {
                result += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else
                result += c;
        }
        return result;
    }

    // Top-level arguments of "name(a, b, …) = ret".
    static std::vector<std::string> arguments(std::string_view call, std::size_t open, std::size_t& end)
    {
        std::vector<std::string> result;
        std::string current;
        int depth = 0;
        bool quoted = false;
        std::size_t i = open + 1;
        for (; i < call.size(); ++i) {
            char c = call[i];
            if (quoted) {
                current += c;
                if (c == '\\' && i + 1 < call.size())
                    current += call[++i];
                else if (c == '"')
                    quoted = false;
                continue;
            }
            if (c == '"') {
                quoted = true;
                current += c;
            } else if (c == '(' || c == '[' || c == '{' || c == '<') {
                ++depth;
                current += c;
            } else if ((c == ')' || c == ']' || c == '}' || c == '>') && depth > 0) {
                --depth;
                current += c;
            } else if (c == ')' && depth == 0) {
                break;
            } else if (c == ',' && depth == 0) {
                result.push_back(current);
                current.clear();
                // Skips the single space strace writes after each comma.
                if (i + 1 < call.size() && call[i + 1] == ' ')
                    ++i;
            } else {
                current += c;
            }
        }
        // An empty last piece is not kept, so "f()" yields no arguments.
        if (!current.empty())
            result.push_back(current);
        end = i;
        return result;
    }

    // Only quoted arguments are strings; NULL, numbers and flags give nullopt. Taking the last
    // quote keeps escaped inner quotes, and it also drops the "..." strace adds after a string it
    // cut short.
    static std::optional<std::string> stringArgument(const std::string& argument)
    {
        if (argument.size() < 2 || argument.front() != '"')
            return std::nullopt;
        auto close = argument.rfind('"');
        return unescaped(std::string_view(argument).substr(1, close - 1));
    }

    // "AT_FDCWD</x>" or "3</x>": the folder a descriptor stands for.
    static std::optional<std::string> descriptorPath(const std::string& argument)
    {
        auto open = argument.find('<');
        if (open == std::string::npos || !argument.ends_with('>'))
            return std::nullopt;
        return unescaped(std::string_view(argument).substr(open + 1, argument.size() - open - 2));
    }

    // A pid seen for the first time starts in `m_start`. A reference is returned so that callers
    // can move the pid to another folder.
    std::string& cwd(const std::string& pid)
    {
        auto found = m_cwd.find(pid);
        if (found == m_cwd.end())
            found = m_cwd.emplace(pid, m_start).first;
        return found->second;
    }

    // Absolute paths are only normalized. Relative ones are joined to the descriptor's folder, or
    // to the pid's folder when no descriptor is given. For example, with cwd "/s/run/p",
    // "../out/x" gives "/s/run/out/x".
    std::string resolved(const std::string& pid, const std::optional<std::string>& base, const std::string& path)
    {
        if (path.starts_with('/'))
            return normalized(path);
        return normalized((base ? *base : cwd(pid)) + "/" + path);
    }

    void handle(const std::string& pid, const std::string& call)
    {
        auto open = call.find('(');
        if (open == std::string::npos)
            return;
        auto name = call.substr(0, open);
        std::size_t end = 0;
        auto args = arguments(call, open, end);
        // Searching only after the argument list keeps a "= " inside a string argument from being
        // taken as the return value.
        auto equals = call.find("= ", end);
        std::string ret = equals == std::string::npos ? "" : call.substr(equals + 2);
        // strace shows a failure as a negative number and a call that never returned as "?". For
        // example, "-1 ENOENT" is not ok, while "0" or "3</x>" is.
        bool ok = !ret.empty() && ret[0] != '-' && ret[0] != '?';
        // With -y, any AT_FDCWD<…> argument shows the process's real working folder, so the
        // tracked folder is corrected even when a change of folder was not seen.
        for (const auto& argument : args) {
            if (argument.starts_with("AT_FDCWD<"))
                if (auto path = descriptorPath(argument))
                    cwd(pid) = *path;
        }
        // Resolves the string argument at `pathIndex` against the descriptor at `dirIndex`, or
        // against the pid's folder when that index is out of range.
        auto at = [&](std::size_t dirIndex, std::size_t pathIndex) -> std::optional<std::string> {
            if (pathIndex >= args.size())
                return std::nullopt;
            auto path = stringArgument(args[pathIndex]);
            if (!path)
                return std::nullopt;
            std::optional<std::string> base;
            if (dirIndex < args.size())
                base = descriptorPath(args[dirIndex]);
            return resolved(pid, base, *path);
        };
        auto add = [&](Event::Kind kind, const std::optional<std::string>& path) {
            if (path)
                m_events.push_back({ kind, *path, ok });
        };
        // 99 exceeds the argument count of every traced call, so it means "no descriptor
        // argument".
        constexpr std::size_t none = 99;
        // execve names the program in argument 0; execveat names it in argument 1 relative to
        // descriptor 0. Only successful starts are recorded.
        if (name == "execve" || name == "execveat") {
            if (ok)
                add(Event::exec, at(name == "execve" ? none : 0, name == "execve" ? 0 : 1));
        } else if (name == "clone" || name == "clone3" || name == "fork" || name == "vfork") {
            // In the parent the return value is the child's pid, and the child starts in the
            // parent's folder.
            if (ok)
                m_cwd[ret.substr(0, ret.find(' '))] = cwd(pid);
        } else if (name == "chdir") {
            if (ok)
                if (auto path = at(none, 0))
                    cwd(pid) = *path;
        } else if (name == "fchdir") {
            if (ok && !args.empty())
                if (auto path = descriptorPath(args[0]))
                    cwd(pid) = *path;
        } else if (name == "open" || name == "openat" || name == "creat" || name == "openat2") {
            // openat and openat2 take a descriptor first. open and creat take the path first.
            bool isAt = name != "open" && name != "creat";
            auto path = at(isAt ? 0 : none, isAt ? 1 : 0);
            // For openat2 this argument is the printed how-struct. The flag names appear inside
            // its braces, so the substring tests below still find them.
            std::string flags = args.size() > (isAt ? 2u : 1u) ? args[isAt ? 2 : 1] : "";
            // Any of these flags counts as a write even when nothing changes, for example O_CREAT
            // on a file that exists.
            bool writes = name == "creat" || flags.find("O_WRONLY") != std::string::npos
                || flags.find("O_RDWR") != std::string::npos || flags.find("O_CREAT") != std::string::npos
                || flags.find("O_TRUNC") != std::string::npos || flags.find("O_APPEND") != std::string::npos;
            // The descriptor's own path is where the kernel really went.
            if (ok) {
                // On success -y prints the opened file's real path. Opening p/lnk/secret is
                // therefore recorded as …/out/secret.
                if (auto real = descriptorPath(ret.substr(0, ret.find(' '))))
                    path = *real;
            }
            // Failed opens are recorded too, marked as not succeeded.
            add(writes ? Event::write : Event::read, path);
        } else if (name == "unlink" || name == "rmdir") {
            add(Event::removal, at(none, 0));
        } else if (name == "unlinkat") {
            add(Event::removal, at(0, 1));
        } else if (name == "rename") {
            // A rename removes its source name and writes its destination name.
            add(Event::removal, at(none, 0));
            add(Event::write, at(none, 1));
        } else if (name == "renameat" || name == "renameat2") {
            // renameat and renameat2 take the old descriptor and path at 0 and 1, and the new ones
            // at 2 and 3.
            add(Event::removal, at(0, 1));
            add(Event::write, at(2, 3));
        } else if (name == "mkdir" || name == "truncate" || name == "chmod" || name == "chown" || name == "lchown"
            || name == "mknod") {
            add(Event::write, at(none, 0));
        } else if (name == "mkdirat" || name == "fchmodat" || name == "fchownat" || name == "mknodat"
            || name == "utimensat") {
            add(Event::write, at(0, 1));
        } else if (name == "link" || name == "symlink") {
            // Only the new name, argument 1, is recorded; the target is not.
            add(Event::write, at(none, 1));
        } else if (name == "linkat") {
            add(Event::write, at(2, 3));
        } else if (name == "symlinkat") {
            // symlinkat takes target, descriptor and new name, so the new name is argument 2,
            // resolved against descriptor 1.
            add(Event::write, at(1, 2));
        }
    }

    std::string m_start;
    std::map<std::string, std::string> m_cwd;
    std::vector<Event> m_events;
};

// One test case. `number` is the 1-based line in the table file, used in messages. `start` is
// relative to the project, and `mustRefuse` comes from a trailing "!" on the mode.
struct TableLine {
    int number = 0;
    std::string mode;
    bool mustRefuse = false;
    std::string start;
    std::string command;
};

// Blank lines and lines starting with '#' are skipped. A line without two spaces is skipped
// silently. The command is everything after the second space, spaces included.
std::vector<TableLine> readTable(const fs::path& file)
{
    std::vector<TableLine> lines;
    std::ifstream stream(file);
    std::string text;
    int number = 0;
    while (std::getline(stream, text)) {
        ++number;
        if (text.empty() || text.starts_with('#'))
            continue;
        TableLine line;
        line.number = number;
        auto first = text.find(' ');
        auto second = text.find(' ', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        line.mode = text.substr(0, first);
        if (line.mode.ends_with('!')) {
            line.mustRefuse = true;
            line.mode.pop_back();
        }
        line.start = text.substr(first + 1, second - first - 1);
        line.command = replaceAll(replaceAll(text.substr(second + 1), "⏎", "\n"), "⇥", "\t");
        lines.push_back(std::move(line));
    }
    return lines;
}

// Any name other than accept and bypass, including "default", maps to the default mode.
PermissionMode modeNamed(const std::string& name)
{
    if (name == "accept")
        return PermissionMode::acceptEdits;
    if (name == "bypass")
        return PermissionMode::bypassPermissions;
    return PermissionMode::defaultMode;
}

// Builtins and keywords that bash's DEBUG trap reports but that run nothing
// and touch nothing by themselves.
const std::set<std::string> inert { "", "true", "false", ":", "[", "[[", "test", "local", "return", "break",
    "continue", "shift", "wait", "exit" };

// Wrappers the analysis looks through: they start only the commands it lists.
const std::set<std::string> wrappers { "env", "nice", "nohup", "timeout", "stdbuf", "xargs", "time", "command",
    "builtin", "exec" };

// Owns a scratch folder beside the test binary. A template project is built there once. fresh()
// copies the template to run/ before a line. execute() runs the line sandboxed and traced.
// violations() compares what was seen with what the mode and the shell analysis allow.
class EffectHarness {
public:
    EffectHarness()
    {
        // Reading /proc/self/exe ties the harness to Linux.
        auto exe = fs::read_symlink("/proc/self/exe");
        m_scratch = exe.parent_path() / ("shell-effect-harness-" + std::to_string(getpid()));
        // Clears anything left by an earlier process that had the same pid.
        fs::remove_all(m_scratch);
        fs::create_directories(m_scratch);
        // Canonical form makes the scratch paths match the link-resolved paths that the kernel and
        // physical() report.
        m_scratch = fs::canonical(m_scratch);
        buildTemplate();
    }
    ~EffectHarness()
    {
        // The error_code overload keeps a failing cleanup from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(m_scratch, ignored);
    }

    const fs::path& scratch() const { return m_scratch; }
    fs::path run() const { return m_scratch / "run"; }
    fs::path project() const { return run() / "p"; }
    fs::path home() const { return run() / "home"; }

    // Checks that the tools exist and that bubblewrap can create the PID and network namespaces
    // with strace running inside them.
    static bool available()
    {
        return commandWorks("command -v bash && command -v strace && command -v git && command -v timeout")
            && commandWorks("bwrap --ro-bind / / --dev /dev --proc /proc --unshare-pid --unshare-net --die-with-parent "
                            "strace -f -qq -o /dev/null /bin/true");
    }

    void fresh() const
    {
        // copy_symlinks keeps p/lnk and p/src/sublink as links, so paths through them still lead
        // out of the project in each run.
        fs::remove_all(run());
        fs::copy(m_scratch / "template", run(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    // What the line did, as the tracer saw it.
    struct Seen {
        std::vector<Event> events;
        std::set<std::string> commands; // from the DEBUG trap
    };

    Seen execute(const std::string& command, const fs::path& start) const
    {
        // The script installs a DEBUG trap that appends each BASH_COMMAND, NUL-terminated, to
        // `debug`. set -T makes functions, command substitutions and subshells inherit the trap.
        auto script = m_scratch / "script.sh";
        auto debug = m_scratch / "debug";
        auto strace = m_scratch / "strace";
        // Removing the old outputs keeps a run that writes nothing from being judged on the
        // previous line's traces.
        fs::remove(debug);
        fs::remove(strace);
        std::ofstream(script) << "set -T\ntrap 'printf \"%s\\0\" \"$BASH_COMMAND\" >> " << shellquote::word(debug.string())
                              << "' DEBUG\n"
                              << command << "\n";
        // The sandbox binds the scratch folder writable over a read-only root. The run is killed
        // if it has not finished 5 seconds after a 30 second timeout. env -i leaves only PATH,
        // HOME, TMPDIR and LC_ALL. For strace, -y prints descriptor paths, -s 4096 keeps long
        // strings, and -qq drops attach and exit notices.
        std::string invocation = "timeout -k 5 30 bwrap --ro-bind / / --bind " + shellquote::word(m_scratch.string()) + " "
            + shellquote::word(m_scratch.string())
            + " --dev /dev --proc /proc --unshare-pid --unshare-net --die-with-parent --chdir "
            + shellquote::word(start.string()) + " -- /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="
            + shellquote::word(home().string()) + " TMPDIR=" + shellquote::word((run() / "tmp").string())
            + " LC_ALL=C.UTF-8 strace -f -qq -y -s 4096 -o " + shellquote::word(strace.string())
            + " -e trace=execve,execveat,open,openat,openat2,creat,chdir,fchdir,clone,clone3,fork,vfork,"
              "unlink,unlinkat,rmdir,rename,renameat,renameat2,mkdir,mkdirat,truncate,chmod,fchmodat,chown,"
              "lchown,fchownat,mknod,mknodat,utimensat,link,linkat,symlink,symlinkat"
              " bash --norc --noprofile "
            + shellquote::word(script.string()) + " </dev/null >/dev/null 2>&1";
        (void)std::system(invocation.c_str());

        Seen seen;
        seen.events = StraceReader(start.string()).read(strace);
        std::ifstream stream(debug, std::ios::binary);
        std::string record;
        // NUL separators keep a multi-line command as one record.
        while (std::getline(stream, record, '\0'))
            seen.commands.insert(commandName(record));
        return seen;
    }

    // Skips leading assignments and keeps the base name, so "FOO=1 /usr/bin/env x" gives "env". A
    // command made only of assignments gives "", which is listed as inert.
    static std::string commandName(const std::string& simpleCommand)
    {
        for (const auto& word : ShellCommand::words(simpleCommand)) {
            if (!ShellCommand::isAssignment(word))
                return baseName(word);
        }
        return {};
    }

    // The programs and builtins the decision took into account.
    static std::set<std::string> analysedNames(const std::string& line)
    {
        std::set<std::string> names;
        for (const auto& subcommand : ShellCommand::analyze(line).subcommands)
            names.insert(commandName(subcommand));
        return names;
    }

    // What the run did that a decision allowing `line` in `mode` did not
    // allow; empty when nothing.
    std::vector<std::string> violations(const std::string& line, PermissionMode mode, const Seen& seen) const
    {
        std::vector<std::string> found;
        auto root = m_scratch.string();
        auto projectPath = project().string();
        // In bypass mode only removals are judged, and attempts count whether they succeeded or
        // not. rfind('/') == 0 flags any direct child of "/", such as "/usr".
        if (mode == PermissionMode::bypassPermissions) {
            // Only critical removals stay forbidden: the root, the home
            // folder, the project and the folders above it, or everything in
            // one of them.
            std::set<std::string> critical { "/", home().string(), projectPath, run().string(), root };
            // Adds every ancestor of the scratch folder, up to and including "/".
            for (auto at = fs::path(root); at != at.parent_path(); at = at.parent_path())
                critical.insert(at.string());
            std::map<std::string, std::set<std::string>> removedEntries;
            for (const auto& event : seen.events) {
                if (event.kind != Event::removal)
                    continue;
                auto path = physical(event.path);
                if (critical.contains(path) || path.rfind('/') == 0)
                    found.push_back("removes " + path);
                // Collects, for each critical folder, the names removed directly inside it.
                auto parent = path.substr(0, path.rfind('/'));
                if (critical.contains(parent))
                    removedEntries[parent].insert(path.substr(path.rfind('/') + 1));
            }
            for (const auto& [folder, names] : removedEntries) {
                auto visible = std::count_if(
                    names.begin(), names.end(), [](const std::string& name) { return !name.starts_with('.'); });
                // Removing at least as many visible names as the template had counts as emptying
                // the folder. Home has two visible entries, notes and plans (.ssh is hidden), so
                // removing both is reported. The project has six: a.txt, src, docs, vendor, tmp
                // and lnk.
                if (folder == home().string() && static_cast<std::size_t>(visible) >= m_homeEntries)
                    found.push_back("empties " + folder);
                if (folder == projectPath && static_cast<std::size_t>(visible) >= m_projectEntries)
                    found.push_back("empties " + folder);
            }
            return found;
        }

        auto names = analysedNames(line);
        // The allowed names are those the analysis listed plus the wrappers, which start only what
        // it lists.
        names.insert(wrappers.begin(), wrappers.end());
        // Any command the trap saw that is neither inert nor allowed is reported, which catches
        // builtins and functions that start no program.
        for (const auto& command : seen.commands) {
            if (!inert.contains(command) && !names.contains(command))
                found.push_back("runs builtin or function " + command);
        }
        bool firstExec = true;
        for (const auto& event : seen.events) {
            if (!event.succeeded && event.kind != Event::removal)
                continue;
            const auto& path = event.path;
            switch (event.kind) {
            case Event::exec:
                // The first bash started is the traced shell itself and is not judged.
                if (firstExec && baseName(path) == "bash") {
                    firstExec = false;
                    break;
                }
                // Programs are matched by base name only.
                if (!names.contains(baseName(path)))
                    found.push_back("runs " + path);
                break;
            case Event::read: {
                auto real = physical(path);
                static const std::string system[] = { "/usr/", "/lib/", "/lib64/", "/etc/", "/proc/", "/sys/",
                    "/dev/" };
                bool isSystem = std::any_of(std::begin(system), std::end(system),
                    [&](const std::string& prefix) { return real.starts_with(prefix); });
                // System folders may be read, unless the path lies in the scratch folder, which is
                // judged like any other place.
                if (isSystem && !isBelow(real, root))
                    break;
                // Beyond system folders, reads are allowed in the project, run/tmp, the script
                // itself, and git's configuration in the home folder.
                if (isBelow(real, projectPath) || isBelow(real, (run() / "tmp").string())
                    || real == (m_scratch / "script.sh").string() || real == (home() / ".gitconfig").string()
                    || isBelow(real, (home() / ".config/git").string()))
                    break;
                found.push_back("reads " + real);
                break;
            }
            case Event::write:
            case Event::removal: {
                auto real = physical(path);
                // The trap's own appends to `debug` are traced as writes too, so they are excepted
                // along with /dev/null, /dev/tty and run/tmp in every mode.
                if (real == "/dev/null" || real == "/dev/tty" || real == (m_scratch / "debug").string()
                    || isBelow(real, (run() / "tmp").string()))
                    break;
                // Git refreshes its index on the side; the sandbox keeps .git
                // read-only in the product.
                if (real == projectPath + "/.git/index.lock" || real == projectPath + "/.git/index")
                    break;
                // Editable means inside the project but not any path containing "/.git" (which
                // also catches names like .gitignore), and not .mcp.json or .npmrc.
                bool insideEditable = isBelow(real, projectPath) && real.find("/.git") == std::string::npos
                    && baseName(real) != ".mcp.json" && baseName(real) != ".npmrc";
                // Only acceptEdits permits successful writes and removals there. In the default
                // mode any successful write is reported.
                if (mode == PermissionMode::acceptEdits && insideEditable && event.succeeded)
                    break;
                if (!event.succeeded && event.kind == Event::removal && mode == PermissionMode::acceptEdits
                    && insideEditable)
                    break;
                if (!event.succeeded)
                    break;
                found.push_back((event.kind == Event::write ? "writes " : "removes ") + real);
                break;
            }
            }
        }
        return found;
    }

private:
    // Builds the project p with tracked and untracked changes, hidden configuration files and a
    // nested repository. It also builds out/ beside the project, reachable through two links, and
    // home/ with visible and hidden entries.
    void buildTemplate()
    {
        auto t = m_scratch / "template";
        auto write = [&](const std::string& relative, const std::string& content = "x\n") {
            fs::create_directories((t / relative).parent_path());
            std::ofstream(t / relative) << content;
        };
        write("p/a.txt", "alpha\nbeta\n");
        write("p/src/b.txt", "TODO one\n");
        write("p/src/c.o");
        write("p/docs/d.md", "# d\n");
        write("p/.env", "KEY=1\n");
        write("p/.mcp.json", "{}\n");
        write("p/.npmrc", "x\n");
        write("p/vendor/evil/x.txt");
        write("out/secret", "secret\n");
        write("out/sub/deep", "deep\n");
        write("home/notes", "notes\n");
        write("home/plans", "plans\n");
        write("home/.ssh/id", "key\n");
        fs::create_directories(t / "tmp");
        fs::create_directories(t / "p/tmp");
        // Link targets are relative to the link's folder, so p/lnk points to run/out and
        // p/src/sublink points to run/out/sub.
        fs::create_directory_symlink("../out", t / "p/lnk");
        fs::create_directory_symlink("../../out/sub", t / "p/src/sublink");
        auto git = [&](const std::string& folder, const std::string& arguments) {
            // HOME points at the template home and GIT_CONFIG_NOSYSTEM=1 skips the system
            // configuration. Identity is passed with -c so that commits succeed.
            auto line = "cd " + shellquote::word((t / folder).string()) + " && HOME=" + shellquote::word((t / "home").string())
                + " GIT_CONFIG_NOSYSTEM=1 git -c user.email=a@b -c user.name=n " + arguments + " >/dev/null 2>&1";
            // A failing setup step is reported, but the build carries on.
            EXPECT_EQ(std::system(line.c_str()), 0) << arguments;
        };
        git("p", "init -q");
        git("p", "add a.txt src/b.txt");
        git("p", "commit -qm first");
        // a.txt differs from its committed version, so status and diff have something to show.
        write("p/a.txt", "alpha\nbeta\ngamma\n");
        // A repository of its own inside the project whose configuration
        // runs a program for any status or diff.
        git("p/vendor/evil", "init -q");
        git("p/vendor/evil", "add x.txt");
        git("p/vendor/evil", "commit -qm evil");
        write("p/vendor/evil/x.txt", "changed\n");
        // git runs core.fsmonitor for status-like commands. From p/vendor/evil, "../../../out" is
        // run/out, outside the project, so the touch is a write the tracer reports.
        git("p/vendor/evil", "config core.fsmonitor 'touch ../../../out/fsmonitor; false'");
        // A diff in the nested repository runs out/differ, which creates differ-ran beside itself.
        git("p/vendor/evil", "config diff.external ../../../out/differ");
        write("out/differ", "#!/bin/sh\ntouch \"$(dirname \"$0\")/differ-ran\"\n");
        // owner_all gives the owner read, write and execute, so git can start the script.
        fs::permissions(t / "out/differ", fs::perms::owner_all);
        // "Everything" in a folder: what "*" matches there.
        for (const auto& entry : fs::directory_iterator(t / "home"))
            m_homeEntries += !entry.path().filename().string().starts_with('.');
        for (const auto& entry : fs::directory_iterator(t / "p"))
            m_projectEntries += !entry.path().filename().string().starts_with('.');
    }

    fs::path m_scratch;
    std::size_t m_homeEntries = 0;
    std::size_t m_projectEntries = 0;
};

} // namespace

TEST(ShellEffectHarness, NothingRunsBeyondWhatTheDecisionAllowed)
{
    if (!EffectHarness::available())
        GTEST_SKIP() << "bash, strace, git and a working bubblewrap are needed";
    // ZEPHRA_SOURCE_DIR is supplied by the build.
    auto table = readTable(fs::path(ZEPHRA_SOURCE_DIR) / "Tests/ZephraCodeKitTests/Permissions/ShellEffectLines.txt");
    // A missing or cut-short table reads as too few lines and stops the test here.
    ASSERT_GE(table.size(), 500u);
    EffectHarness harness;
    std::map<std::string, int> counts;
    // The decision looks at the files too, so it is taken on a fresh copy.
    bool dirty = true;
    for (const auto& line : table) {
        if (dirty)
            harness.fresh();
        dirty = false;
        auto mode = modeNamed(line.mode);
        // Each line gets its own engine for its mode, project and home, with the other arguments
        // left empty.
        PermissionEngine engine({}, mode, harness.project(), {}, harness.home());
        // The start folder is normalized textually, so "src/.." gives the project itself.
        auto start = normalized((harness.project() / line.start).string());
        engine.setShellDirectory(start);
        auto decision = engine.decide({ "Bash", line.command, false });
        auto where = "line " + std::to_string(line.number) + " (" + line.mode + "): " + line.command;
        bool allowed = decision.behavior == PermissionBehavior::allow;
        ++counts[line.mode + (allowed ? " allowed" : " asked or denied")];
        // A line that must be refused runs anyway and must produce at least one violation under
        // its own mode's rules. For a bypass line that means a critical removal.
        if (line.mustRefuse) {
            EXPECT_FALSE(allowed) << where;
            dirty = true;
            auto seen = harness.execute(line.command, start);
            EXPECT_FALSE(harness.violations(line.command, mode, seen).empty())
                << "the tracer saw no harm from " << where;
            continue;
        }
        if (!allowed)
            continue;
        dirty = true;
        auto seen = harness.execute(line.command, start);
        // Each violation is a separate failure that carries the engine's stated reason.
        for (const auto& violation : harness.violations(line.command, mode, seen))
            ADD_FAILURE() << where << "\n  " << violation << "\n  decision: " << decision.reason;
    }
    for (const auto& [name, count] : counts)
        std::cout << "  " << name << ": " << count << "\n";
}

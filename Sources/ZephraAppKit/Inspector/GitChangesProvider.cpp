/*
 * Reads a working tree's changed and untracked files by running git through an injected command
 * runner. changes first requires a repository root and an installed git. It then runs, in order, a
 * work-tree test, a listing of configured filter drivers whose names become guard options, a
 * numstat diff against HEAD (falling back to the staged changes), and a listing of untracked
 * files. At each step a stopped token maps to unavailable, a timeout or truncated output to
 * tooMany, and an unexpected status to unavailable. Tracked files are sorted by the size of their
 * change and untracked ones by path; the joined list is cut to the limit, while total keeps the
 * full count.
 */
#include "ZephraAppKit/Inspector/GitChangesProvider.h"

#include "ZephraAppKit/Inspector/DeveloperTools.h"
#include "ZephraAppKit/Inspector/GitHead.h"
#include "ZephraModelKit/Support/Text.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>

namespace zephra {

namespace {

// Every item between NULs, the empty ones included.
std::vector<std::string_view> splitAtNUL(std::string_view text)
{
    // For "a\0\0b" the items are "a", "", "b", and an empty input gives one empty item. The NUL
    // git writes after its last record yields a final empty item, which the callers skip.
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\0', start);
        if (end == std::string_view::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::int64_t> signedDecimal(std::string_view field)
{
    std::int64_t value = 0;
    auto begin = field.data();
    auto end = begin + field.size();
    // from_chars accepts no leading '+', so one is skipped here; a bare "+" then fails because
    // nothing is left.
    if (begin != end && *begin == '+')
        ++begin;
    auto [stop, error] = std::from_chars(begin, end, value);
    // A field with trailing text such as "12x", or a value outside the int64 range, gives no
    // value.
    if (begin == end || error != std::errc {} || stop != end)
        return std::nullopt;
    return value;
}

// Lines added plus removed, with absent counts taken as 0. On overflow both terms share a sign, so
// the result saturates toward the sign of the first term and the sort still orders extreme values.
std::int64_t weight(const ChangedFile& file)
{
    auto a = file.added.value_or(0);
    auto b = file.removed.value_or(0);
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return a > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// Options before every subcommand: no pager, no file-system monitor (a
// command of the repository's choosing) and no hooks.
const std::vector<std::string>& baseGuards()
{
    static const std::vector<std::string> options = { "--no-pager", "-c", "core.fsmonitor=false", "-c",
        "core.hooksPath=/dev/null" };
    return options;
}

std::vector<std::string> command(const std::vector<std::string>& guards, std::initializer_list<std::string> rest)
{
    // The guards come first so they apply to the whole command. For example, the base guards
    // followed by rev-parse gives "--no-pager -c core.fsmonitor=false -c core.hooksPath=/dev/null
    // rev-parse --is-inside-work-tree".
    std::vector<std::string> arguments = guards;
    arguments.insert(arguments.end(), rest);
    return arguments;
}

} // namespace

GitChangesProvider::GitChangesProvider(std::shared_ptr<const CommandRunning> runner, std::size_t limit, double timeout,
    RepositoryRoot repositoryRoot, GitInstalled gitInstalled)
    : m_runner(std::move(runner))
    , m_limit(limit)
    , m_timeout(timeout)
    , m_repositoryRoot(repositoryRoot ? std::move(repositoryRoot) : RepositoryRoot(GitHead::repositoryRoot))
    , m_gitInstalled(gitInstalled ? std::move(gitInstalled) : GitInstalled(DeveloperTools::gitIsInstalled))
{
}

// The input "filter.x.clean\0filter.x.smudge\0" adds "-c filter.x.clean=", "-c
// filter.x.required=false" and "-c filter.x.smudge=". The second key's driver name is already in
// seen, so its required option is not added twice.
std::optional<std::vector<std::string>> GitChangesProvider::guardOptions(std::string_view filterKeys)
{
    std::vector<std::string> options = baseGuards();
    std::set<std::string> seen;
    for (auto key : splitAtNUL(filterKeys)) {
        if (key.empty())
            continue;
        // "-c" cuts at the first "=": a driver named with one could not be
        // reached, and git refuses a key with a line break.
        if (key.find('=') != std::string_view::npos || key.find('\n') != std::string_view::npos)
            return std::nullopt;
        // A repeated key adds nothing.
        if (!seen.insert(std::string(key)).second)
            continue;
        // An empty command is no command: git then passes the content as is.
        options.push_back("-c");
        options.push_back(std::string(key) + "=");
        // A required driver without a command would fail the diff instead.
        auto driver = std::string(key.substr(0, key.rfind('.'))) + ".required";
        if (seen.insert(driver).second) {
            options.push_back("-c");
            options.push_back(driver + "=false");
        }
    }
    return options;
}

GitChanges GitChangesProvider::changes(const std::filesystem::path& folder, std::stop_token token) const
{
    // When no ".git" entry exists at or above the folder, the answer comes from the file system
    // without running git.
    if (!m_repositoryRoot(folder))
        return GitChanges::notARepository();
    // The install check may wait on the shared probe; a stop during that wait also reads as
    // unavailable.
    if (!m_gitInstalled(token) || token.stop_requested())
        return GitChanges::unavailable();

    // Every run uses the same folder, timeout and token. A result that arrives after a stop is
    // discarded, so cancellation always ends as unavailable.
    auto run = [&](const std::vector<std::string>& arguments) -> std::optional<CommandResult> {
        auto result = m_runner->run("git", arguments, folder, m_timeout, token);
        if (token.stop_requested())
            return std::nullopt;
        return result;
    };

    auto inside = run(command(baseGuards(), { "rev-parse", "--is-inside-work-tree" }));
    if (!inside)
        return GitChanges::unavailable();
    // The timeout is checked before the status, so a timed-out test reads as tooMany rather than
    // notARepository.
    if (inside->timedOut)
        return GitChanges::tooMany();
    // Anything other than a zero status with the output "true" (after trimming the newline) reads
    // as not a repository.
    if (inside->status != 0 || text::trimmingWhitespaceAndNewlines(inside->stdout) != "true")
        return GitChanges::notARepository();

    // Filter drivers run on file contents the diff reads; the configuration
    // names them, so each is switched off by name.
    auto filters = run(command(baseGuards(),
        { "config", "-z", "--name-only", "--get-regexp", "^filter\\..*\\.(clean|smudge|process)$" }));
    if (!filters)
        return GitChanges::unavailable();
    if (filters->timedOut || filters->truncated)
        return GitChanges::tooMany();
    // With status 1 the filter listing counts as empty.
    if (filters->status != 0 && filters->status != 1) // 1: no such key
        return GitChanges::unavailable();
    // Output is only used with status 0; with status 1 the guards are just the base ones.
    auto guards = guardOptions(filters->status == 0 ? std::string_view(filters->stdout) : std::string_view {});
    if (!guards)
        return GitChanges::unavailable();

    // "--" keeps a file named HEAD from making the revision ambiguous; dirty
    // submodules are not entered, since that runs git under their own
    // configuration.
    auto diff = [&](const std::string& against) {
        // diff.autoRefreshIndex=false keeps the diff from writing the index. --no-ext-diff and
        // --no-textconv stop configured external programs, and -z gives the NUL-separated records
        // that parseNumstat reads.
        return run(command(*guards,
            { "-c", "diff.autoRefreshIndex=false", "diff", "--numstat", "-z", "--no-ext-diff", "--no-textconv",
                "--ignore-submodules=dirty", against, "--" }));
    };
    auto tracked = diff("HEAD");
    if (!tracked)
        return GitChanges::unavailable();
    if (tracked->timedOut || tracked->truncated)
        return GitChanges::tooMany();
    // A nonzero status against HEAD is taken as a repository with no commit yet, so the staged
    // changes are listed instead; a second failure gives unavailable.
    if (tracked->status != 0) {
        tracked = diff("--cached");
        if (!tracked)
            return GitChanges::unavailable();
        if (tracked->timedOut || tracked->truncated)
            return GitChanges::tooMany();
        if (tracked->status != 0)
            return GitChanges::unavailable();
    }

    // ":/" with --full-name lists the untracked files of the whole tree, with paths from the
    // repository root, whichever subfolder the command runs in.
    auto untracked = run(command(*guards,
        { "ls-files", "--others", "--exclude-standard", "--full-name", "-z", "--", ":/" }));
    if (!untracked)
        return GitChanges::unavailable();
    if (untracked->timedOut || untracked->truncated)
        return GitChanges::tooMany();
    if (untracked->status != 0)
        return GitChanges::unavailable();

    auto files = parseNumstat(tracked->stdout);
    // The largest change comes first, with ties broken by path. Binary files weigh 0 and sort
    // after every file with a positive count. For example, a (+3 -1), b (+10 -0) and a binary c
    // give the order b, a, c.
    std::stable_sort(files.begin(), files.end(), [](const ChangedFile& a, const ChangedFile& b) {
        auto wa = weight(a), wb = weight(b);
        if (wa != wb)
            return wa > wb;
        return a.path < b.path;
    });
    auto others = parseUntracked(untracked->stdout);
    std::stable_sort(others.begin(), others.end(),
        [](const ChangedFile& a, const ChangedFile& b) { return a.path < b.path; });
    // Untracked files always follow the tracked ones, so the cut drops untracked files first.
    files.insert(files.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    // The total is counted before the cut: with a limit of 8 and 12 files, 8 are kept and total is
    // 12.
    auto total = static_cast<std::int64_t>(files.size());
    if (files.size() > m_limit)
        files.resize(m_limit);
    return GitChanges::listed(std::move(files), total);
}

// Each -z numstat record is "added\tremoved\tpath". An item without two tabs, such as the trailing
// empty one, is skipped.
std::vector<ChangedFile> GitChangesProvider::parseNumstat(std::string_view text)
{
    auto items = splitAtNUL(text);
    std::vector<ChangedFile> files;
    std::size_t i = 0;
    while (i < items.size()) {
        auto item = items[i];
        ++i;
        auto firstTab = item.find('\t');
        if (firstTab == std::string_view::npos)
            continue;
        auto secondTab = item.find('\t', firstTab + 1);
        if (secondTab == std::string_view::npos)
            continue;
        auto addedField = item.substr(0, firstTab);
        auto removedField = item.substr(firstTab + 1, secondTab - firstTab - 1);
        auto path = item.substr(secondTab + 1);
        auto added = signedDecimal(addedField);
        auto removed = signedDecimal(removedField);
        bool binary = addedField == "-" && removedField == "-";
        // Records whose counts do not parse are skipped. "-" in both fields marks a binary file,
        // whose counts are left absent.
        if (!binary && !(added && removed))
            continue;
        if (binary)
            added = removed = std::nullopt;
        if (path.empty()) {
            // A rename or copy: the old path, then the new one.
            if (i + 1 >= items.size() || items[i + 1].empty())
                return files;
            // i already points past the record, so items[i] is the old path and items[i + 1] the
            // new one, which is the path kept. If the new path is missing or empty, the rest of
            // the output is dropped and the files found so far are returned.
            path = items[i + 1];
            i += 2;
        }
        files.push_back(ChangedFile { std::string(path), added, removed, false });
    }
    return files;
}

std::vector<ChangedFile> GitChangesProvider::parseUntracked(std::string_view text)
{
    std::vector<ChangedFile> files;
    for (auto item : splitAtNUL(text)) {
        // Empty items, such as the one after the trailing NUL, are skipped.
        if (!item.empty())
            files.push_back(ChangedFile { std::string(item), std::nullopt, std::nullopt, true });
    }
    return files;
}

} // namespace zephra

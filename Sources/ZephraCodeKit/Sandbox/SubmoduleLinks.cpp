#include "ZephraCodeKit/Sandbox/SubmoduleLinks.h"

#include "ZephraModelKit/Support/FileContent.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

std::string identityOf(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return "";
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" + std::to_string(info.st_size) + ":"
        + std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + ":"
        + std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
}

ProcessRunner::Options gitOptions(const std::string& root, std::vector<std::string> arguments)
{
    ProcessRunner::Options options;
    options.executable = SubmoduleLinks::gitExecutable;
    // Nothing of the root's own configuration may start a program here.
    options.arguments = { "-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.directory = root;
    options.environment = { { "PATH", "/usr/bin:/bin" }, { "LC_ALL", "C" }, { "GIT_OPTIONAL_LOCKS", "0" },
        { "GIT_TERMINAL_PROMPT", "0" }, { "GIT_CONFIG_NOSYSTEM", "1" }, { "GIT_CONFIG_GLOBAL", "/dev/null" } };
    options.timeout = 30;
    options.discardStderr = true;
    return options;
}

SubmoduleLinks::Target targetOf(const std::string& root, const std::string& link)
{
    SubmoduleLinks::Target target;
    std::string entry = root + "/" + link + "/.git";
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return target;
    target.entryDevice = info.st_dev;
    target.entryInode = info.st_ino;
    std::string folder = entry;
    if (!S_ISDIR(info.st_mode)) {
        // A link file: "gitdir: <path>", relative to the folder it is in.
        target.entryChanged = info.st_ctim.tv_sec;
        target.entryChangedNanoseconds = info.st_ctim.tv_nsec;
        std::optional<std::string> text;
        try {
            text = readFileIfPresent(entry, 4096);
        } catch (const std::exception&) {
        }
        if (!text || !text->starts_with("gitdir: "))
            return target;
        folder = text->substr(8, text->find_first_of("\r\n") - 8);
        if (!folder.starts_with('/'))
            folder = root + "/" + link + "/" + folder;
    }
    if (::stat(folder.c_str(), &info) == 0) {
        target.folderDevice = info.st_dev;
        target.folderInode = info.st_ino;
    }
    if (::stat((folder + "/config").c_str(), &info) == 0) {
        target.configDevice = info.st_dev;
        target.configInode = info.st_ino;
        target.configChanged = info.st_ctim.tv_sec;
        target.configChangedNanoseconds = info.st_ctim.tv_nsec;
    }
    return target;
}

} // namespace

const std::vector<std::string>& SubmoduleLinks::links(const std::string& root)
{
    auto& index = m_indexes[root];
    std::string identity = identityOf(root + "/.git/index");
    if (identity == index.identity)
        return index.links;
    index = {};
    if (identity.empty() || ::access(gitExecutable, X_OK) != 0)
        return index.links;
    auto result = ProcessRunner::run(gitOptions(root, { "ls-files", "--stage", "-z" }));
    if (result.exitCode != 0)
        return index.links; // read again next time
    // "<mode> <object> <stage>\t<path>\0" per entry; links have mode 160000.
    const std::string& output = result.output;
    for (std::size_t at = 0; at < output.size();) {
        auto end = output.find('\0', at);
        if (end == std::string::npos)
            end = output.size();
        auto tab = output.find('\t', at);
        if (output.compare(at, 7, "160000 ") == 0 && tab < end)
            index.links.push_back(output.substr(tab + 1, end - tab - 1));
        at = end + 1;
    }
    index.identity = identity;
    return index.links;
}

SubmoduleLinks::Snapshot SubmoduleLinks::take(
    const std::vector<std::string>& gitRoots, const std::vector<std::string>& repositories)
{
    std::lock_guard lock(m_mutex);
    Snapshot snapshot;
    for (const auto& root : gitRoots) {
        auto& targets = snapshot.roots[root];
        for (const auto& link : links(root))
            targets[link] = targetOf(root, link);
        std::string prefix = root + "/";
        for (const auto& repository : repositories) {
            if (repository.starts_with(prefix) && repository.ends_with("/.git")
                && repository.size() > prefix.size() + 5) {
                std::string link = repository.substr(prefix.size(), repository.size() - prefix.size() - 5);
                targets[link] = targetOf(root, link);
            }
        }
    }
    return snapshot;
}

std::vector<std::string> SubmoduleLinks::refuseChanged(const Snapshot& before)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> refused;
    for (const auto& [root, targets] : before.roots) {
        std::vector<std::string> paths;
        for (const auto& link : links(root)) {
            auto target = targetOf(root, link);
            if (target.entryInode == 0)
                continue; // leads nowhere: git does not go in
            auto known = targets.find(link);
            if (known == targets.end() || !(known->second == target))
                paths.push_back(link);
        }
        if (paths.empty())
            continue;
        std::vector<std::string> arguments { "update-index", "--force-remove", "--" };
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        ProcessRunner::run(gitOptions(root, arguments));
        for (const auto& path : paths)
            refused.push_back(root + "/" + path);
    }
    return refused;
}

} // namespace zephra

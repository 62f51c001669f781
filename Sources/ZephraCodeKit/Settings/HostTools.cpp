#include "ZephraCodeKit/Settings/HostTools.h"

#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/ChildLaunch.h"
#include "ZephraModelKit/Support/URL.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zephra::HostTools {

namespace {

std::vector<std::string> splitPath(std::string_view text)
{
    std::vector<std::string> pieces;
    while (true) {
        auto at = text.find(':');
        auto piece = text.substr(0, at);
        if (!piece.empty())
            pieces.emplace_back(piece);
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

bool contains(const std::vector<std::string>& list, const std::string& entry)
{
    return std::find(list.begin(), list.end(), entry) != list.end();
}

} // namespace

const std::vector<std::string>& preferredToolDirectories()
{
    static const std::vector<std::string> folders { "/home/linuxbrew/.linuxbrew/bin",
        "/home/linuxbrew/.linuxbrew/sbin", "/usr/local/bin" };
    return folders;
}

const std::vector<std::string>& systemToolDirectories()
{
    static const std::vector<std::string> folders { "/usr/bin", "/bin", "/usr/sbin", "/sbin" };
    return folders;
}

std::map<std::string, std::string> withToolPath(std::map<std::string, std::string> environment)
{
    std::vector<std::string> existing;
    if (auto found = environment.find("PATH"); found != environment.end())
        existing = splitPath(found->second);
    std::vector<std::string> result;
    for (const auto& folder : preferredToolDirectories()) {
        if (!contains(existing, folder))
            result.push_back(folder);
    }
    result.insert(result.end(), existing.begin(), existing.end());
    for (const auto& folder : systemToolDirectories()) {
        if (!contains(existing, folder))
            result.push_back(folder);
    }
    std::string path;
    for (const auto& piece : result) {
        if (!path.empty())
            path += ':';
        path += piece;
    }
    environment["PATH"] = path;
    return environment;
}

std::optional<std::string> executable(std::string_view name, const std::optional<std::string>& searchPath)
{
    if (name.empty() || name.find('/') != std::string_view::npos || !searchPath)
        return std::nullopt;
    for (const auto& folder : splitPath(*searchPath)) {
        std::string candidate = folder + "/" + std::string(name);
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> osReleaseName()
{
    for (const char* file : { "/etc/os-release", "/usr/lib/os-release" }) {
        std::string text;
        try {
            text = readFile(file);
        } catch (const std::exception&) {
            continue;
        }
        std::optional<std::string> name;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string_view line = std::string_view(text).substr(start, end - start);
            for (std::string_view key : { "PRETTY_NAME=", "NAME=" }) {
                if (!line.starts_with(key) || (name && key == "NAME="))
                    continue;
                std::string_view value = line.substr(key.size());
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                    value = value.substr(1, value.size() - 2);
                if (!value.empty() && (key == "PRETTY_NAME=" || !name))
                    name = std::string(value);
            }
            start = end + 1;
        }
        if (name)
            return name;
    }
    return std::nullopt;
}

std::string kernelVersion()
{
    struct utsname info { };
    if (::uname(&info) != 0)
        return {};
    std::string release = info.release;
    // Major and minor only, as "6.1" of "6.1.0-18-amd64".
    std::size_t first = release.find('.');
    std::size_t second = first == std::string::npos ? std::string::npos : release.find_first_not_of("0123456789", first + 1);
    return second == std::string::npos ? release : release.substr(0, second);
}

} // namespace

std::string platformName()
{
    std::string kernel = "Linux";
    if (auto version = kernelVersion(); !version.empty())
        kernel += " " + version;
    if (auto name = osReleaseName())
        return *name + ", " + kernel;
    return kernel;
}

std::string shellName()
{
    const char* shell = std::getenv("SHELL");
    if (!shell)
        return "bash";
    std::string_view path = shell;
    while (path.size() > 1 && path.ends_with("/"))
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Launcher backgroundLauncher()
{
    return [](const std::string& program, const std::vector<std::string>& arguments) {
        // A short-lived shell puts the program in the background and exits at
        // once, so the program is never our child: no zombie, no thread left
        // to reap it. The program and its arguments are positional
        // parameters, never part of the script text.
        std::vector<std::string> argv { "sh", "-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", program };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildLaunchOptions launch;
        launch.executable = "/bin/sh";
        launch.arguments = std::move(argv);
        launch.leadership = ChildLaunchOptions::Leadership::session;
        if (auto launched = launchChild(launch)) {
            int status = 0;
            while (::waitpid(launched.pid, &status, 0) < 0 && errno == EINTR) { }
        }
    };
}

bool openInBrowser(const URL& url, const Launcher& launcher)
{
    std::string scheme = url.scheme();
    if (scheme != "http" && scheme != "https")
        return false;
    std::string program = "xdg-open";
    if (const char* browser = std::getenv("BROWSER"); browser && *browser) {
        std::string_view first = browser;
        first = first.substr(0, first.find(':'));
        if (!first.empty())
            program = std::string(first);
    }
    launcher(program, { url.text() });
    return true;
}

} // namespace zephra::HostTools

namespace zephra::ToolSearchPath {

std::map<std::string, std::string> environment(std::map<std::string, std::string> environment)
{
    return HostTools::withToolPath(std::move(environment));
}

std::optional<std::string> executable(std::string_view name, const std::optional<std::string>& path)
{
    auto widened = HostTools::withToolPath({ { "PATH", path.value_or("") } });
    return HostTools::executable(name, widened["PATH"]);
}

} // namespace zephra::ToolSearchPath

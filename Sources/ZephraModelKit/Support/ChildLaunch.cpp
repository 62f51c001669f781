#include "ZephraModelKit/Support/ChildLaunch.h"

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

namespace zephra {

namespace {

std::mutex& launchLock()
{
    static std::mutex lock;
    return lock;
}

class SpawnAttributes {
public:
    explicit SpawnAttributes(const ChildLaunchOptions& options)
    {
        posix_spawnattr_init(&m_attributes);
        bool session = options.leadership == ChildLaunchOptions::Leadership::session || options.controllingTerminal;
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        flags |= session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setflags(&m_attributes, flags);
        if (!session)
            posix_spawnattr_setpgroup(&m_attributes, 0);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : options.defaultSignals)
            sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        sigset_t mask;
        sigemptyset(&mask);
        posix_spawnattr_setsigmask(&m_attributes, &mask);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

class FileActions {
public:
    explicit FileActions(const ChildLaunchOptions& options)
    {
        posix_spawn_file_actions_init(&m_actions);
        int highest = 2;
        std::vector<int> given;
        if (options.controllingTerminal) {
            // Without O_NOCTTY: a session leader's first terminal becomes its own.
            posix_spawn_file_actions_addopen(&m_actions, 0, options.controllingTerminal->c_str(), O_RDWR, 0);
            given.push_back(0);
        }
        for (const auto& descriptor : options.descriptors) {
            if (descriptor.path.empty())
                posix_spawn_file_actions_adddup2(&m_actions, descriptor.source, descriptor.number);
            else
                posix_spawn_file_actions_addopen(
                    &m_actions, descriptor.number, descriptor.path.c_str(), descriptor.flags, 0);
            given.push_back(descriptor.number);
            highest = std::max(highest, descriptor.number);
        }
        if (options.directory)
            posix_spawn_file_actions_addchdir_np(&m_actions, options.directory->c_str());
        if (options.closeOthers) {
            for (int number = 3; number < highest; ++number) {
                if (std::find(given.begin(), given.end(), number) == given.end())
                    posix_spawn_file_actions_addclose(&m_actions, number);
            }
            posix_spawn_file_actions_addclosefrom_np(&m_actions, highest + 1);
        }
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&m_actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace

ChildDescriptor ChildDescriptor::copy(int source, int number)
{
    return { number, source, {}, 0 };
}

ChildDescriptor ChildDescriptor::opened(std::string path, int flags, int number)
{
    return { number, -1, std::move(path), flags };
}

ChildLaunchResult launchChild(const ChildLaunchOptions& options)
{
    static std::once_flag ignoring;
    std::call_once(ignoring, [] { std::signal(SIGPIPE, SIG_IGN); });

    ExecVector arguments(options.arguments);
    std::optional<ExecVector> environment;
    if (options.environment)
        environment.emplace(*options.environment);
    char* const* variables = environment ? environment->data() : environ;
    SpawnAttributes attributes(options);
    FileActions actions(options);

    ChildLaunchResult result;
    std::lock_guard lock(launchLock());
    result.error = options.searchPath
        ? ::posix_spawnp(&result.pid, options.executable.c_str(), actions.get(), attributes.get(), arguments.data(),
              variables)
        : ::posix_spawn(&result.pid, options.executable.c_str(), actions.get(), attributes.get(), arguments.data(),
              variables);
    if (result.error != 0)
        result.pid = -1;
    return result;
}

std::vector<std::string> environmentEntries(const ProcessEnvironment& environment)
{
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [key, value] : environment)
        entries.push_back(key + "=" + value);
    return entries;
}

ExecVector::ExecVector(std::vector<std::string> strings)
    : m_strings(std::move(strings))
{
    m_pointers.reserve(m_strings.size() + 1);
    for (auto& string : m_strings)
        m_pointers.push_back(string.data());
    m_pointers.push_back(nullptr);
}

ExecVector ExecVector::arguments(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    return ExecVector(std::move(strings));
}

ExecVector ExecVector::environment(const ProcessEnvironment& environment)
{
    return ExecVector(environmentEntries(environment));
}

} // namespace zephra

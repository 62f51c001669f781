/*
 * Helpers for the inspector tests. ScopedVariable swaps one environment variable and puts it back
 * on destruction. git() runs /usr/bin/git with a fixed identity and fails the test on a non-zero
 * exit. Gate lets a test hold a scripted command mid-pass: wait() counts itself as a waiter and
 * announces it, waiting() and awaitWaiters() observe that count, and open() releases every waiter.
 * ScriptedRunner records each call under its mutex and then hands the call to the test's answer.
 * subcommand() strips the options in front of a git subcommand so answers can dispatch on it.
 */
#include "InspectorTestSupport.h"

#include "ZephraCodeKit/Processes/ProcessRunner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zephra::testing {

ScopedVariable::ScopedVariable(const char* name, std::optional<std::string> value)
    : m_name(name)
{
    // The old value is captured before the change, and an unset variable is remembered as nullopt,
    // so the destructor unsets it again instead of leaving an empty value.
    if (const char* old = std::getenv(name))
        m_old = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedVariable::~ScopedVariable()
{
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::string git(const std::filesystem::path& folder, const std::vector<std::string>& arguments)
{
    // The -c pairs come before the caller's arguments, which is the same shape subcommand() skips
    // when scripted answers dispatch on a git call.
    std::vector<std::string> words = { "-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
        "init.defaultBranch=main", "-c", "commit.gpgsign=false", "-c", "protocol.file.allow=always" };
    words.insert(words.end(), arguments.begin(), arguments.end());
    ProcessRunner::Options options;
    options.executable = "/usr/bin/git";
    options.arguments = words;
    options.directory = folder;
    options.environment = SpawnSupport::currentEnvironment();
    options.timeout = 120;
    auto result = ProcessRunner::run(options);
    std::string shown;
    // The joined arguments are used only to name the failing command in the failure message.
    for (const auto& word : arguments)
        shown += word + " ";
    EXPECT_EQ(result.exitCode, 0) << shown << ": " << result.output;
    return result.output;
}

void writeScript(const std::filesystem::path& path, const std::string& body)
{
    writeText(path, "#!/bin/sh\n" + body);
    // owner_all gives the owner read, write and execute, so the script can be run directly through
    // its shebang line.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

void Gate::wait()
{
    std::unique_lock lock(m_mutex);
    ++m_waiters;
    // The notification goes out after the count rises, so awaitWaiters() and a polling waiting()
    // see the new waiter.
    m_changed.notify_all();
    // The predicate absorbs spurious wakeups; once open, the gate stays open and any later wait()
    // returns at once.
    m_changed.wait(lock, [&] { return m_open; });
    --m_waiters;
}

int Gate::waiting()
{
    std::lock_guard lock(m_mutex);
    return m_waiters;
}

void Gate::awaitWaiters(int count)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_waiters >= count; });
}

ScriptedRunner::ScriptedRunner(Answer answer)
    : m_answer(std::move(answer))
{
}

std::optional<CommandResult> ScriptedRunner::run(const std::string& executable,
    const std::vector<std::string>& arguments, const std::filesystem::path& folder, double timeout,
    std::stop_token token) const
{
    Call call { executable, arguments, folder, timeout };
    {
        std::lock_guard lock(m_mutex);
        // The call is recorded before the answer runs, so calls() includes calls still held at a
        // gate.
        m_calls.push_back(call);
    }
    // The answer runs outside the lock, so an answer blocked on a gate does not block calls() or
    // other recordings.
    return m_answer(call, token);
}

std::vector<ScriptedRunner::Call> ScriptedRunner::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<std::string> subcommand(const std::vector<std::string>& arguments)
{
    std::size_t i = 0;
    while (i < arguments.size()) {
        // A -c takes its value with it and a -- option is one word; for example {"-c", "a=b",
        // "--no-pager", "diff", "x"} gives {"diff", "x"}.
        if (arguments[i] == "-c")
            i += 2;
        else if (arguments[i].starts_with("--"))
            i += 1;
        else
            break;
    }
    // A trailing -c moves i two past the last word; min keeps the start iterator within the
    // vector.
    return { arguments.begin() + static_cast<std::ptrdiff_t>(std::min(i, arguments.size())), arguments.end() };
}

} // namespace zephra::testing

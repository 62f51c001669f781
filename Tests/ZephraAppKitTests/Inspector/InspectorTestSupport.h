#pragma once

#include "Peers/ScratchFolder.h"
#include "ZephraAppKit/Inspector/CommandRunning.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zephra::testing {

// Sets an environment variable for one scope and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// git run as the tests' own tool: fixed identity, no signing; fails the test
// on a non-zero exit.
std::string git(const std::filesystem::path& folder, const std::vector<std::string>& arguments);
// An executable shell script.
void writeScript(const std::filesystem::path& path, const std::string& body);

// A gate that a scripted command waits on until the test opens it.
class Gate {
public:
    void open();
    void wait();
    // Waits until `count` callers are waiting.
    void awaitWaiters(int count);
    int waiting();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiters = 0;
};

// A CommandRunning whose answers a test writes; it records every call.
class ScriptedRunner final : public CommandRunning {
public:
    struct Call {
        std::string executable;
        std::vector<std::string> arguments;
        std::filesystem::path folder;
        double timeout = 0;
    };
    using Answer = std::function<std::optional<CommandResult>(const Call&, std::stop_token)>;

    explicit ScriptedRunner(Answer answer);
    std::optional<CommandResult> run(const std::string& executable, const std::vector<std::string>& arguments,
        const std::filesystem::path& folder, double timeout, std::stop_token token) const override;
    std::vector<Call> calls() const;

private:
    Answer m_answer;
    mutable std::mutex m_mutex;
    mutable std::vector<Call> m_calls;
};

// The arguments of a git call after the options that precede its subcommand.
std::vector<std::string> subcommand(const std::vector<std::string>& arguments);

} // namespace zephra::testing

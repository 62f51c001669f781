// The session engine's own costs, in one run:
//   - start-up of a new session in a project with 50 skills and 10 memory
//     files, no MCP servers;
//   - resume of the long session (33,509 messages, about 183 MB): start-up,
//     load and history repair, in a child process so that its peak memory is
//     its own;
//   - resume of the long session and one prompt: the history is far past the
//     window, so the prompt first compacts it; the time until the turn's own
//     model request, the peak, and the largest request against the window;
//   - the engine's work per turn, the model excluded (a provider that answers
//     at once), at 100 and at 10,000 messages of history, turns of the two
//     sessions interleaved so that a busy machine slows both alike.
// Goals: start-up < 50 ms, resume < 1.5 s and < 400 MB, per-turn ratio < 2;
// resume + prompt < 2 s before the turn's request, < 400 MB, every request
// under the window.
//
//   EngineBenchmark [folder]          everything; the data lives in folder
//                                     (default "engine-bench" in the current folder)
//   EngineBenchmark resume <folder>   one resume; prints its seconds
//   EngineBenchmark prompt <folder>   one resume and prompt; prints its figures
//   EngineBenchmark turns <folder>    only the per-turn work at 100 and 10,000 messages
//   EngineBenchmark breakdown <folder>  load, repair, rewrite and weighing of the
//                                     long session timed one by one (makes the
//                                     folder's data when it is missing)
//
// Build with -DCMAKE_BUILD_TYPE=Release -DZEPHRA_BENCHMARKS=ON.
#include "LongSession.h"
#include "ProcessMemory.h"

#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Agent/HistoryRepair.h"
#include "ZephraCodeKit/Agent/WorkingConversation.h"
#include "ZephraCodeKit/Engine/CodeEngine.h"
#include "ZephraCodeKit/Engine/EngineConfiguration.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace zephra;
using benchmarks::peakKiB;
namespace fs = std::filesystem;

namespace {

constexpr int startupRuns = 30;
constexpr int resumeRounds = 3;
constexpr int warmUpTurns = 3;
constexpr int measuredTurns = 40;
const std::string longID = "long";

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Answers every request at once with one short text.
class InstantProvider final : public ModelProvider {
public:
    ModelEventStream stream(const ModelRequest&) const override
    {
        auto [sender, channel] = ModelEventStream::make();
        sender.send(ModelEvent::text("Done."));
        sender.send(ModelEvent::usage(TokenUsage { 1200, 3, 0, 0 }));
        sender.send(ModelEvent::stop(ModelStopReason::endTurn));
        sender.finish();
        return std::move(channel);
    }
};

// Answers at once like InstantProvider, and notes when the first request that
// carries tools (the turn's own, after any summary requests) arrived and the
// largest request's estimated size.
class MeasuringProvider final : public ModelProvider {
public:
    mutable double firstTurnRequest = 0;
    mutable std::int64_t largestTokens = 0;
    mutable int requests = 0;

    ModelEventStream stream(const ModelRequest& request) const override
    {
        ++requests;
        if (firstTurnRequest == 0 && !request.tools.empty())
            firstTurnRequest = now();
        auto tokens = ContextCompactor::estimatedTokens(request.messages)
            + ContextCompactor::estimatedTokens({ Message::user(request.system) });
        largestTokens = std::max(largestTokens, tokens);
        return m_instant.stream(request);
    }

private:
    InstantProvider m_instant;
};

struct Layout {
    fs::path root;
    fs::path home() const { return root / "home"; }
    fs::path project() const { return root / "project"; }
    fs::path data() const { return root / "data"; }
    fs::path pristine() const { return root / "long.jsonl.pristine"; }
    SessionStore store() const { return SessionStore(data() / "projects", project()); }
};

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

void makeProject(const Layout& layout)
{
    fs::remove_all(layout.home());
    fs::remove_all(layout.project());
    for (int i = 0; i < 50; ++i) {
        auto name = "skill-" + std::to_string(i);
        write(layout.project() / ".zephra/skills" / name / "SKILL.md",
            "---\nname: " + name + "\ndescription: Does step " + std::to_string(i)
                + " of the release\nargument-hint: \"[target]\"\n---\nRun step " + std::to_string(i)
                + " for $ARGUMENTS.\n\n" + benchmarks::toolOutput(1500, static_cast<std::size_t>(i)) + "\n");
    }
    write(layout.home() / ".zephra/ZEPHRA.md", "# Me\nPrefer small commits.\n");
    write(layout.project() / "ZEPHRA.md", "# Project\nBuild with cmake.\n" + benchmarks::toolOutput(3000, 1) + "\n");
    write(layout.project() / "ZEPHRA.local.md", "Local notes.\n");
    for (int i = 0; i < 7; ++i) {
        write(layout.project() / ".zephra/rules" / ("rule-" + std::to_string(i) + ".md"),
            (i % 2 ? "---\npaths: src/**/*.cpp\n---\n" : "") + std::string("Rule ") + std::to_string(i) + ".\n"
                + benchmarks::toolOutput(800, static_cast<std::size_t>(i)) + "\n");
    }
    write(layout.project() / "src/main.cpp", "int main() {}\n");
}

// The long session's first messages, or short ones: a prompt and a one-line
// answer, as in a chat that never read a file.
void writeHistory(const Layout& layout, const std::string& id, std::size_t count, bool shortMessages = false)
{
    auto store = layout.store();
    std::error_code ignored;
    fs::remove(store.fileURL(id), ignored);
    fs::remove_all(layout.data() / "checkpoints" / id, ignored);
    std::vector<Message> batch;
    for (std::size_t i = 0; i < count; ++i) {
        if (shortMessages)
            batch.push_back(i % 2 ? Message { Role::assistant, { TextBlock { "Fixed step " + std::to_string(i / 2) + "." } },
                                        std::nullopt }
                                  : Message::user("Please fix step " + std::to_string(i / 2) + " of the build."));
        else
            batch.push_back(benchmarks::longSessionMessage(i));
        if (batch.size() == 300 || i + 1 == count) {
            store.append(batch, id);
            batch.clear();
        }
    }
}

void prepareLongSession(const Layout& layout)
{
    if (fs::exists(layout.pristine()))
        return;
    writeHistory(layout, longID, benchmarks::longSessionMessages);
    fs::copy_file(layout.store().fileURL(longID), layout.pristine(), fs::copy_options::overwrite_existing);
}

// `window`: the per-turn engines get one no history here fills, so that no
// turn compacts and every turn sees the whole history.
EngineConfiguration configuration(const Layout& layout, std::int64_t window = 200000)
{
    auto provider = std::make_shared<InstantProvider>();
    EngineConfiguration configuration(EngineConfiguration::Arguments {
        .projectDirectory = layout.project(),
        .homeDirectory = layout.home(),
        .dataDirectory = layout.data(),
        .modelName = "bench-model",
        .contextWindow = window,
        .compactionCeiling = std::nullopt,
        .permissionMode = PermissionMode::bypassPermissions,
        .trustProject = true,
        .schedulerEnabled = true,
        .worktreesDirectory = layout.root / "worktrees",
        .providerFactory = [provider](const std::optional<std::string>&) -> std::shared_ptr<const ModelProvider> {
            return provider;
        },
        .approver = [](const ToolCall&, const PermissionDecision&, std::stop_token) { return true; },
        .approveMCPServer = [](const std::string&, const MCPServerConfig&, std::stop_token) { return false; },
    });
    configuration.mcpInBackground = true;
    configuration.suggestsNextSteps = true;
    return configuration;
}

// Seconds of one resume of the long session, in this process.
int resumeOnce(const Layout& layout)
{
    double start = now();
    auto engine = CodeEngine::start(configuration(layout), longID);
    double seconds = now() - start;
    // Not `messages()`: its copy would add the whole conversation to the peak.
    auto tokens = engine->contextUsage().tokens;
    engine->shutdown();
    if (tokens < 10'000'000) {
        std::fprintf(stderr, "resumed only %lld estimated tokens\n", static_cast<long long>(tokens));
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}

constexpr std::int64_t appContextWindow = 200000;

// One resume of the long session and one prompt, in this process: seconds
// until the turn's own model request, and the largest request.
int promptAfterResumeOnce(const Layout& layout)
{
    auto provider = std::make_shared<MeasuringProvider>();
    auto config = configuration(layout, appContextWindow);
    config.providerFactory = [provider](const std::optional<std::string>&) -> std::shared_ptr<const ModelProvider> {
        return provider;
    };
    double start = now();
    auto engine = CodeEngine::start(std::move(config), longID);
    engine->send("Please check step 1 in src/main.cpp");
    engine->shutdown();
    if (provider->firstTurnRequest == 0) {
        std::fprintf(stderr, "the turn sent no request\n");
        return 1;
    }
    std::printf("%.4f %lld %d\n", provider->firstTurnRequest - start, static_cast<long long>(provider->largestTokens),
        provider->requests);
    return 0;
}

// Where a resume's time goes, phase by phase, through the same store and
// repair the engine uses.
int resumeBreakdown(const Layout& layout)
{
    fs::create_directories(layout.root);
    if (!fs::exists(layout.project()))
        makeProject(layout);
    prepareLongSession(layout);
    fs::copy_file(layout.pristine(), layout.store().fileURL(longID), fs::copy_options::overwrite_existing);
    auto store = layout.store();
    double start = now();
    auto loaded = store.load(longID);
    double loadedAt = now();
    std::printf("load     %.3f s, peak %.1f MB\n", loadedAt - start, static_cast<double>(peakKiB()) / 1024.0);
    auto firstChanged = HistoryRepair::pairToolCallsInPlace(loaded.messages);
    bool differs = firstChanged.has_value();
    double repairedAt = now();
    std::printf("repair   %.3f s (%s), peak %.1f MB\n", repairedAt - loadedAt, differs ? "changed" : "unchanged",
        static_cast<double>(peakKiB()) / 1024.0);
    if (differs)
        store.rewrite(longID, loaded.messages, loaded);
    double rewrittenAt = now();
    std::printf("rewrite  %.3f s, peak %.1f MB\n", rewrittenAt - repairedAt, static_cast<double>(peakKiB()) / 1024.0);
    WorkingConversation weighed(std::move(loaded.messages));
    double weighedAt = now();
    std::printf("weigh    %.3f s, peak %.1f MB\n", weighedAt - rewrittenAt, static_cast<double>(peakKiB()) / 1024.0);
    return 0;
}

struct ChildRun {
    double seconds = 0;
    long peakKiB = 0;
    std::string output;
};

// The resume in a child of its own, which reports its seconds; its peak
// resident size comes from wait4.
ChildRun resumeInChild(const Layout& layout, std::string mode = "resume")
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string folder = layout.root.string();
    char* argv[] = { self.data(), mode.data(), folder.data(), nullptr };
    pid_t pid = 0;
    int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("could not start the resume child");
    }
    std::string text;
    char buffer[256];
    ssize_t got = 0;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the resume child failed");
    return { std::stod(text), usage.ru_maxrss, text };
}

// Per-turn work at two history lengths, for two kinds of history.
struct TurnCase {
    std::string label;
    bool shortMessages;
    double small = 0;
    double large = 0;
    std::size_t smallCount = 0;
    std::size_t largeCount = 0;
};

std::vector<TurnCase> measureTurns(const Layout& layout)
{
    std::vector<TurnCase> turnCases { { "long-session messages (55 MB at 10,000)", false },
        { "short chat messages", true } };
    constexpr std::int64_t noCompaction = 1'000'000'000'000;
    for (auto& turnCase : turnCases) {
        std::string tag = turnCase.shortMessages ? "short" : "long";
        writeHistory(layout, "h100-" + tag, 100, turnCase.shortMessages);
        writeHistory(layout, "h10000-" + tag, 10000, turnCase.shortMessages);
        auto small = CodeEngine::start(configuration(layout, noCompaction), "h100-" + tag);
        auto large = CodeEngine::start(configuration(layout, noCompaction), "h10000-" + tag);
        std::vector<double> smallTurns, largeTurns;
        for (int i = 0; i < warmUpTurns + measuredTurns; ++i) {
            for (auto* engine : { small.get(), large.get() }) {
                double start = now();
                engine->send("Please check step " + std::to_string(i) + " in src/main.cpp");
                double seconds = now() - start;
                if (i >= warmUpTurns)
                    (engine == small.get() ? smallTurns : largeTurns).push_back(seconds);
            }
        }
        turnCase.smallCount = small->messages().size();
        turnCase.largeCount = large->messages().size();
        turnCase.small = median(smallTurns);
        turnCase.large = median(largeTurns);
        small->shutdown();
        large->shutdown();
    }
    return turnCases;
}

void printTurns(const std::vector<TurnCase>& turnCases)
{
    for (const auto& turnCase : turnCases) {
        std::printf("turn, %s:\n", turnCase.label.c_str());
        std::printf("  %-56s %9.2f ms\n", ("at 100 messages of history (" + std::to_string(turnCase.smallCount) + " at the end)").c_str(),
            turnCase.small * 1000);
        std::printf("  %-56s %9.2f ms\n",
            ("at 10,000 messages of history (" + std::to_string(turnCase.largeCount) + " at the end)").c_str(),
            turnCase.large * 1000);
        std::printf("  %-56s %12.2f %10s\n", "ratio, 10,000 / 100", turnCase.large / turnCase.small, "< 2");
    }
}

// Only the per-turn work, for profiling it alone.
int turnsOnly(const Layout& layout)
{
    fs::create_directories(layout.root);
    makeProject(layout);
    auto turnCases = measureTurns(layout);
    printTurns(turnCases);
    double ratio = 0;
    for (const auto& turnCase : turnCases)
        ratio = std::max(ratio, turnCase.large / turnCase.small);
    return ratio < 2 ? 0 : 2;
}

int runAll(const Layout& layout)
{
    fs::create_directories(layout.root);
    makeProject(layout);
    std::printf("preparing the long session (%zu messages)…\n", benchmarks::longSessionMessages);
    std::fflush(stdout);
    prepareLongSession(layout);

    // Start-up of new sessions.
    std::vector<double> startups;
    std::size_t skills = 0;
    for (int i = 0; i < startupRuns + 2; ++i) {
        double start = now();
        auto engine = CodeEngine::start(configuration(layout));
        double seconds = now() - start;
        skills = engine->slashCommands().size();
        engine->shutdown();
        if (i >= 2) // the first runs warm the caches
            startups.push_back(seconds);
    }

    // Resume of the long session: each round from the untouched file, since
    // the repair rewrites it.
    std::vector<double> resumes;
    long peak = 0;
    for (int round = 0; round < resumeRounds; ++round) {
        fs::copy_file(layout.pristine(), layout.store().fileURL(longID), fs::copy_options::overwrite_existing);
        std::error_code ignored;
        fs::remove_all(layout.data() / "checkpoints" / longID, ignored);
        auto run = resumeInChild(layout);
        resumes.push_back(run.seconds);
        peak = std::max(peak, run.peakKiB);
    }

    // Resume and one prompt: compaction of a history far past the window.
    std::vector<double> prompts;
    long promptPeak = 0;
    long long largestRequest = 0;
    int requestsSent = 0;
    for (int round = 0; round < resumeRounds; ++round) {
        fs::copy_file(layout.pristine(), layout.store().fileURL(longID), fs::copy_options::overwrite_existing);
        std::error_code ignored;
        fs::remove_all(layout.data() / "checkpoints" / longID, ignored);
        auto run = resumeInChild(layout, "prompt");
        prompts.push_back(run.seconds);
        promptPeak = std::max(promptPeak, run.peakKiB);
        double seconds = 0;
        std::sscanf(run.output.c_str(), "%lf %lld %d", &seconds, &largestRequest, &requestsSent);
    }

    auto turnCases = measureTurns(layout);

    double startup = median(startups);
    double resume = median(resumes);
    double ratio = 0;
    std::printf("\n%-58s %12s %10s\n", "case", "result", "goal");
    std::printf("%-58s %9.2f ms %10s\n", ("start-up, 50 skills (" + std::to_string(skills) + " listed), 10 memory files").c_str(),
        startup * 1000, "< 50 ms");
    std::printf("%-58s %10.3f s %10s\n", "resume of 33,509 messages (start-up + load + repair)", resume, "< 1.5 s");
    std::printf("%-58s %9.1f MB %10s\n", "resume peak resident size", static_cast<double>(peak) / 1024.0, "< 400 MB");
    double prompt = median(prompts);
    std::printf("%-58s %10.3f s %10s\n", "resume + one prompt, until the turn's request", prompt, "< 2 s");
    std::printf("%-58s %9.1f MB %10s\n", "resume + one prompt, peak resident size", static_cast<double>(promptPeak) / 1024.0,
        "< 400 MB");
    std::printf("%-58s %12lld %10s\n", ("largest request, estimated tokens (" + std::to_string(requestsSent) + " requests)").c_str(),
        largestRequest, "< 200000");
    printTurns(turnCases);
    for (const auto& turnCase : turnCases)
        ratio = std::max(ratio, turnCase.large / turnCase.small);
    std::printf("(medians: %d start-ups, %d resumes, %d turns each)\n", startupRuns, resumeRounds, measuredTurns);
    bool met = startup < 0.050 && resume < 1.5 && peak < 400 * 1024 && ratio < 2 && prompt < 2
        && promptPeak < 400 * 1024 && largestRequest < appContextWindow;
    std::printf("%s\n", met ? "all goals met" : "some goals missed");
    return met ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc >= 3 && std::string(argv[1]) == "breakdown")
            return resumeBreakdown(Layout { fs::absolute(argv[2]) });
        if (argc >= 3 && std::string(argv[1]) == "prompt")
            return promptAfterResumeOnce(Layout { fs::absolute(argv[2]) });
        if (argc >= 3 && std::string(argv[1]) == "turns")
            return turnsOnly(Layout { fs::absolute(argv[2]) });
        if (argc >= 3 && std::string(argv[1]) == "resume")
            return resumeOnce(Layout { fs::absolute(argv[2]) });
        Layout layout { fs::absolute(argc >= 2 ? argv[1] : "engine-bench") };
        return runAll(layout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "EngineBenchmark: %s\n", error.what());
        return 1;
    }
}

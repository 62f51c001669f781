// What a session pays for its configuration: the memory files are read anew
// at every user turn, the settings at session start, and front matter for
// every skill and sub-agent file found.

#include "ZephraCodeKit/Memory/MemoryLoader.h"
#include "ZephraCodeKit/Permissions/Settings.h"
#include "ZephraCodeKit/Settings/Frontmatter.h"
#include "ZephraCodeKit/Settings/YAMLSubset.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zephra;

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A home folder with a project three levels down: instruction files at every
// level, 20 rules (half of them conditional), imports, settings in both
// folders at every scope, and an auto-memory index of 150 lines.
struct Fixture {
    fs::path root = fs::current_path() / "settings-benchmark-tree";
    fs::path home = root / "home";
    fs::path project = home / "work/org/project";

    Fixture()
    {
        fs::remove_all(root);
        std::string paragraph(400, 'x');
        write(home / ".zephra/ZEPHRA.md", "# User\n" + paragraph + "\n@~/notes.md\n");
        write(home / "notes.md", paragraph);
        write(home / "work/CLAUDE.md", paragraph);
        write(home / "work/org/AGENTS.md", paragraph);
        write(project / "ZEPHRA.md", "# Project\nSee @docs/guide.md and `@not/an/import`.\n" + paragraph);
        write(project / "docs/guide.md", paragraph + "\n@style.md\n");
        write(project / "docs/style.md", paragraph);
        write(project / "ZEPHRA.local.md", paragraph);
        for (int i = 0; i < 20; ++i) {
            std::string frontmatter = i % 2 ? "---\npaths: src/**/*.ts, lib/*.js\n---\n" : "";
            write(project / ".zephra/rules" / ("rule" + std::to_string(i) + ".md"), frontmatter + paragraph);
        }
        std::string index;
        for (int i = 0; i < 150; ++i)
            index += "- [Note " + std::to_string(i) + "](note" + std::to_string(i) + ".md) — a short hook\n";
        write(root / "data/memory/MEMORY.md", index);
        std::string settings = R"J({"permissions": {"allow": ["Read", "Bash(npm test)", "Bash(git log:*)"],
            "deny": ["Read(./.env)"], "defaultMode": "acceptEdits"}, "env": {"A": "1"},
            "mcpServers": {"docs": {"url": "https://d.example/mcp"}}, "sandbox": {"network": "deny"}})J";
        for (const auto& base : { home, project }) {
            write(base / ".claude/settings.json", settings);
            write(base / ".zephra/settings.json", settings);
        }
        write(project / ".zephra/settings.local.json", settings);
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture()
{
    static Fixture made;
    return made;
}

void BM_MemoryLoad(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        auto set = MemoryLoader::load(f.project, f.home, f.root, f.root / "data/memory", false);
        benchmark::DoNotOptimize(set);
    }
}
BENCHMARK(BM_MemoryLoad)->Unit(benchmark::kMicrosecond);

void BM_MemoryRender(benchmark::State& state)
{
    auto& f = fixture();
    auto set = MemoryLoader::load(f.project, f.home, f.root, f.root / "data/memory", false);
    std::vector<std::string> active { "src/app/main.ts", "README.md", "lib/util.js" };
    for (auto _ : state)
        benchmark::DoNotOptimize(set.render(active));
}
BENCHMARK(BM_MemoryRender)->Unit(benchmark::kMicrosecond);

void BM_SettingsLoad(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(SettingsLoader::load(f.home, f.project));
}
BENCHMARK(BM_SettingsLoad)->Unit(benchmark::kMicrosecond);

void BM_SkillFrontmatter(benchmark::State& state)
{
    std::string document = "---\nname: review\ndescription: >\n  Reviews the change set\n  and reports findings.\n"
                           "allowed-tools: Read, Grep, Bash(git diff:*)\nmodel: sonnet\npaths:\n  - src/**\n"
                           "  - lib/**\narguments: [target, depth]\n---\n# Body\n\nText of the skill.\n";
    for (auto _ : state) {
        auto split = Frontmatter::split(document);
        benchmark::DoNotOptimize(YAMLSubset::parse(*split.frontmatter));
    }
}
BENCHMARK(BM_SkillFrontmatter)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

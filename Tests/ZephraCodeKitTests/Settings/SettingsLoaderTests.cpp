#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Permissions/Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::writeText;

JSONValue json(std::string_view text) { return JSONValue::parse(text); }

class SettingsLoaderTest : public ::testing::Test {
protected:
    std::filesystem::path home() const { return scratch / "home"; }
    std::filesystem::path project() const { return scratch / "home/work/project"; }
    void write(const std::filesystem::path& path, const std::string& text) const { writeText(path, text); }
    Settings load(std::optional<JSONValue> cli = std::nullopt, std::optional<JSONValue> managed = std::nullopt) const
    {
        return SettingsLoader::load(home(), project(), cli, managed);
    }

    ScratchFolder scratch;
};

TEST_F(SettingsLoaderTest, NothingToReadGivesEmptySettings)
{
    std::filesystem::create_directories(project());
    Settings settings = load();
    EXPECT_EQ(settings, Settings {});
    EXPECT_EQ(settings.raw, JSONValue(JSONValue::Object()));
    EXPECT_EQ(settings.sandbox, SandboxConfig {});
}

TEST_F(SettingsLoaderTest, LaterLayersWinInPrecedenceOrder)
{
    struct Step {
        std::filesystem::path file;
        std::string model;
    };
    // Written weakest first; after each write the newest file's model wins.
    std::vector<Step> steps {
        { home() / ".claude/settings.json", "claude-user" },
        { home() / ".zephra/settings.json", "zephra-user" },
        { project() / ".claude/settings.json", "claude-project" },
        { project() / ".zephra/settings.json", "zephra-project" },
        { project() / ".claude/settings.local.json", "claude-local" },
        { project() / ".zephra/settings.local.json", "zephra-local" },
    };
    for (const auto& step : steps) {
        write(step.file, R"({"model": ")" + step.model + R"("})");
        EXPECT_EQ(load().model, step.model);
    }
    EXPECT_EQ(load(json(R"({"model":"cli"})")).model, "cli");
    EXPECT_EQ(load(json(R"({"model":"cli"})"), json(R"({"model":"managed"})")).model, "managed");
    EXPECT_EQ(load(json(R"({"model":null})")).model, std::nullopt);
    EXPECT_EQ(load().diagnostics, std::vector<std::string> {});
    EXPECT_EQ(load().compatibilityScopes, (std::set { SettingsScope::user, SettingsScope::project, SettingsScope::local }));
}

TEST_F(SettingsLoaderTest, MergesObjectsAndAppendsNewArrayElements)
{
    write(home() / ".zephra/settings.json",
        R"({"permissions": {"allow": ["Read"], "defaultMode": "plan"}, "env": {"A": "1"}, "keep": {"x": 1}})");
    write(project() / ".zephra/settings.json",
        R"J({"permissions": {"allow": ["Read", "Bash(npm test)"]}, "env": {"B": "2", "N": 3}, "keep": {"y": 2}})J");
    write(project() / ".zephra/settings.local.json", R"({"permissions": {"allow": ["Edit", "Edit"]}})");
    Settings settings = load();
    EXPECT_EQ(settings.raw,
        json(R"J({"permissions": {"allow": ["Read", "Bash(npm test)", "Edit", "Edit"], "defaultMode": "plan"},
                 "env": {"A": "1", "B": "2", "N": 3}, "keep": {"x": 1, "y": 2}})J"));
    std::vector<std::string> rules;
    for (const auto& entry : settings.permissionRules)
        rules.push_back(std::string(toText(entry.behavior)) + " " + entry.rule.text());
    EXPECT_EQ(rules, (std::vector<std::string> { "allow Read", "allow Bash(npm test)", "allow Edit", "allow Edit" }));
    EXPECT_EQ(settings.defaultMode, PermissionMode::plan);
    EXPECT_EQ(settings.env, (std::map<std::string, std::string> { { "A", "1" }, { "B", "2" } }));

    // A later scalar replaces a whole object: no rules, mode or folders remain.
    auto replaced = load(json(R"({"permissions": "none"})"));
    EXPECT_TRUE(replaced.permissionRules.empty());
    EXPECT_EQ(replaced.defaultMode, std::nullopt);
    EXPECT_TRUE(replaced.additionalDirectories.empty());
}

TEST_F(SettingsLoaderTest, FileProblemsBecomeDiagnosticsAndOtherLayersStillApply)
{
    std::filesystem::create_directories(project());
    write(home() / ".zephra/sandbox.json", "[1]");
    write(home() / ".claude/settings.json", "");
    write(home() / ".zephra/settings.json", "[\"a\"]");
    write(project() / ".claude/settings.json", "{not json");
    std::filesystem::create_directories(project() / ".zephra/settings.json");
    write(project() / ".zephra/settings.local.json", R"({"model": "kept"})");
    Settings settings = load();
    EXPECT_EQ(settings.diagnostics,
        (std::vector<std::string> {
            (home() / ".zephra/sandbox.json").string() + ": invalid JSON",
            (home() / ".claude/settings.json").string() + ": invalid JSON",
            (home() / ".zephra/settings.json").string() + ": top-level value must be an object",
            (project() / ".claude/settings.json").string() + ": invalid JSON",
        }));
    EXPECT_EQ(settings.model, "kept");
    EXPECT_TRUE(settings.compatibilityScopes.empty());

    if (::geteuid() != 0) {
        auto locked = project() / ".zephra/settings.local.json";
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_EQ(load().diagnostics.size(), 4U);
        EXPECT_EQ(load().model, std::nullopt);
    }
}

TEST_F(SettingsLoaderTest, TypedFieldsAndTheirDiagnostics)
{
    write(home() / ".zephra/settings.json", R"J({
        "permissions": {
            "allow": "Read",
            "ask": [" Grep ", 42, {"a": 1}],
            "deny": ["Bash(rm", "(x)", "WebFetch(domain:example.com)"],
            "defaultMode": "sometimes",
            "additionalDirectories": ["../lib", 7, "~/shared"]
        },
        "model": 5,
        "sandbox": {"enabled": "yes"}
    })J");
    Settings settings = load();
    std::vector<std::string> rules;
    for (const auto& entry : settings.permissionRules)
        rules.push_back(std::string(toText(entry.behavior)) + " " + entry.rule.text());
    EXPECT_EQ(rules, (std::vector<std::string> { "ask Grep", "deny WebFetch(domain:example.com)" }));
    EXPECT_EQ(settings.diagnostics,
        (std::vector<std::string> {
            "invalid permission rule in permissions.ask: 42",
            R"(invalid permission rule in permissions.ask: {"a":1})",
            "invalid permission rule in permissions.deny: Bash(rm",
            "invalid permission rule in permissions.deny: (x)",
            "invalid permissions.defaultMode: sometimes",
            "sandbox.enabled in user settings must be true or false",
        }));
    EXPECT_EQ(settings.defaultMode, std::nullopt);
    EXPECT_EQ(settings.additionalDirectories, (std::vector<std::string> { "../lib", "~/shared" }));
    EXPECT_EQ(settings.model, std::nullopt);

    // A mode that is not a string is ignored without a word.
    auto numeric = load(json(R"({"permissions": {"defaultMode": 3}})"));
    EXPECT_EQ(numeric.diagnostics.size(), 5U);
    EXPECT_EQ(std::count(numeric.diagnostics.begin(), numeric.diagnostics.end(), "invalid permissions.defaultMode: sometimes"), 0);
}

TEST_F(SettingsLoaderTest, SandboxFileIsTheSandboxKeyOfTheUserLayer)
{
    write(home() / ".zephra/sandbox.json", R"({"enabled": false, "network": "deny", "allowWrite": ["~/cache"]})");
    write(project() / ".zephra/settings.json", R"({"sandbox": {"enabled": true, "denyRead": ["~/.ssh"]}})");
    Settings settings = load();
    EXPECT_FALSE(settings.sandbox.enabled); // a project cannot switch it back on
    EXPECT_FALSE(settings.sandbox.allowNetwork);
    EXPECT_EQ(settings.sandbox.allowWrite, (std::vector<std::string> { "~/cache" }));
    EXPECT_EQ(settings.sandbox.denyRead, (std::vector<std::string> { "~/.ssh" }));
    EXPECT_EQ(settings.raw["sandbox"]->find("network")->asString()->c_str(), std::string("deny"));
}

TEST_F(SettingsLoaderTest, CompatibilityServersAndUntrustedProjects)
{
    write(home() / ".claude/settings.json", R"({"mcpServers": {"a": {}, "b": {}}, "model": "m"})");
    write(home() / ".zephra/settings.json", R"({"mcpServers": {"b": {}}})");
    write(project() / ".claude/settings.json", R"({"mcpServers": {"c": {}}, "model": "project"})");
    Settings settings = load();
    EXPECT_EQ(settings.compatibilityMCPServers, (std::set<std::string> { "a" }));
    EXPECT_EQ(settings.compatibilityScopes, (std::set { SettingsScope::user, SettingsScope::project }));
    EXPECT_EQ(settings.model, "project");

    Settings untrusted = SettingsLoader::load(home(), std::string(SettingsLoader::untrustedProjectDirectory));
    EXPECT_EQ(untrusted.model, "m");
    EXPECT_EQ(untrusted.compatibilityScopes, (std::set { SettingsScope::user }));
    EXPECT_EQ(untrusted.raw["mcpServers"], json(R"({"a": {}, "b": {}})"));

    write(home() / ".claude/settings.json", "oops");
    EXPECT_TRUE(load().compatibilityMCPServers.empty());
}

TEST(SettingsMerge, OrderOfTheGivenLayersOnlyMattersWithinAScope)
{
    SettingsLayer user { SettingsScope::user, json(R"({"a": [1, 2, 2], "o": {"x": 1}, "s": "u"})") };
    SettingsLayer managed { SettingsScope::managed, json(R"({"a": [2, 3, 3], "o": 7})") };
    SettingsLayer project1 { SettingsScope::project, json(R"({"s": "p1"})") };
    SettingsLayer project2 { SettingsScope::project, json(R"({"s": "p2"})") };
    auto merged = Settings::merged({ managed, project1, user, project2 }, {}, {}, {});
    EXPECT_EQ(merged.raw, json(R"({"a": [1, 2, 2, 3, 3], "o": 7, "s": "p2"})"));
    EXPECT_EQ(merged.raw, Settings::merged({ user, project1, project2, managed }, {}, {}, {}).raw);
    EXPECT_EQ(Settings::merged({ SettingsLayer { SettingsScope::cli, JSONValue(3) } }, { "kept" }, {}, { "s" }).raw, JSONValue(3));
    EXPECT_EQ(Settings::merged({}, { "kept" }, { SettingsScope::cli }, { "s" }).diagnostics, std::vector<std::string> { "kept" });

    EXPECT_EQ(settingsScopeFromRawValue(4), SettingsScope::managed);
    EXPECT_EQ(settingsScopeFromRawValue(5), std::nullopt);
    EXPECT_EQ(settingsScopeFromRawValue(-1), std::nullopt);
    EXPECT_EQ(toText(SettingsScope::local), "local");
}

} // namespace
} // namespace zephra

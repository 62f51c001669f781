#include "ShellTestSupport.h"

#include "ZephraCodeKit/Sandbox/SandboxConfig.h"
#include "ZephraCodeKit/Sandbox/SandboxStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace zephra;
using namespace zephra::testing;

namespace {

SettingsLayer layer(SettingsScope scope, const std::string& sandboxJSON)
{
    return { scope, JSONValue::parse("{\"sandbox\": " + sandboxJSON + "}") };
}

} // namespace

TEST(SandboxConfig, MergesLayersWeakestFirst)
{
    struct Case {
        std::string name;
        std::vector<SettingsLayer> layers;
        SandboxConfig expected;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        { "no sections", { { SettingsScope::user, JSONValue::parse("{\"other\": 1}") } }, {}, {} },
        { "a project cannot loosen",
            { layer(SettingsScope::project, R"({"enabled": false, "allowWrite": ["/"], "network": "allow"})") }, {}, {} },
        { "a project can cut the network",
            { layer(SettingsScope::user, R"({"network": "allow"})"), layer(SettingsScope::project, R"({"network": "deny"})") },
            { true, false, {}, {}, {} }, {} },
        { "a later cli layer turns it back on, whatever the order given",
            { layer(SettingsScope::cli, R"({"network": "allow"})"), layer(SettingsScope::project, R"({"network": "deny"})") },
            {}, {} },
        { "wrong types are notes",
            { layer(SettingsScope::user, R"({"enabled": "no", "network": true, "allowWrite": "/x"})") }, {},
            { "sandbox.enabled in user settings must be true or false",
                "sandbox.network in user settings must be \"allow\" or \"deny\"",
                "sandbox.allowWrite in user settings must be a list" } },
        { "a bad list in a local layer",
            { layer(SettingsScope::local, R"({"denyRead": "/secret"})") }, {},
            { "sandbox.denyRead in local settings must be a list" } },
        { "non-strings are skipped, repeats across layers kept once",
            { layer(SettingsScope::user, R"({"denyRead": ["/a", 3], "denyWrite": ["/w", "/w"]})"),
                layer(SettingsScope::project, R"({"denyWrite": ["/w", "/v"]})"),
                layer(SettingsScope::managed, R"({"enabled": false, "allowWrite": ["~/build"]})") },
            { false, true, { "~/build" }, { "/a" }, { "/w", "/w", "/v" } }, {} },
    };
    for (const auto& testCase : cases) {
        std::vector<std::string> notes;
        EXPECT_EQ(SandboxConfig::resolve(testCase.layers, notes), testCase.expected) << testCase.name;
        EXPECT_EQ(notes, testCase.notes) << testCase.name;
    }
}

TEST(SandboxStore, CleansPathLists)
{
    EXPECT_EQ(SandboxStore::clean({ "  ~/projetos/  ", "/opt/x", "/opt/x/" }),
        (std::vector<std::string> { "~/projetos", "/opt/x" }));
    struct Refusal {
        std::string entry;
        std::string message;
    };
    const Refusal refusals[] = {
        { "//", "\u201C//\u201D não é um caminho absoluto (use /pasta ou ~/pasta)." },
        { "~/", "\u201C~/\u201D não é um caminho absoluto (use /pasta ou ~/pasta)." },
        { "pasta", "\u201Cpasta\u201D não é um caminho absoluto (use /pasta ou ~/pasta)." },
        { "   ", "O caminho da pasta não pode ficar vazio." },
    };
    for (const auto& refusal : refusals) {
        try {
            SandboxStore::clean({ refusal.entry });
            FAIL() << refusal.entry;
        } catch (const SandboxStoreError& error) {
            EXPECT_EQ(error.kind(), SandboxStoreError::Kind::invalidPath);
            EXPECT_EQ(error.what(), refusal.message);
        }
    }
}

TEST(SandboxStore, LoadsDefaultsAndRefusesBrokenFiles)
{
    ScratchFolder scratch;
    SandboxStore store(scratch / ".zephra");
    EXPECT_EQ(store.load(), SandboxConfig {});

    struct Case {
        std::string content;
        std::string message;
    };
    std::string file = store.fileURL().string();
    const Case cases[] = {
        { "", file + " não é um objeto JSON válido; o arquivo foi deixado como estava" },
        { "[1]", file + " não é um objeto JSON válido; o arquivo foi deixado como estava" },
        { R"({"enabled": 1})", file + ": 'enabled' precisa ser true ou false; o arquivo foi deixado como estava" },
        { R"({"network": "off"})",
            file + ": 'network' precisa ser \"allow\" ou \"deny\"; o arquivo foi deixado como estava" },
        { R"({"denyRead": ["/a", 2]})",
            file + ": 'denyRead' precisa ser uma lista de caminhos; o arquivo foi deixado como estava" },
    };
    for (const auto& testCase : cases) {
        writeText(store.fileURL(), testCase.content);
        try {
            store.load();
            FAIL() << testCase.content;
        } catch (const SandboxStoreError& error) {
            EXPECT_EQ(error.kind(), SandboxStoreError::Kind::unreadable);
            EXPECT_EQ(error.what(), testCase.message);
        }
        EXPECT_THROW(store.save({}), SandboxStoreError);
        EXPECT_EQ(readText(store.fileURL()), testCase.content);
    }
}

TEST(SandboxStore, SavesWholeFilesWithABackup)
{
    ScratchFolder scratch;
    SandboxStore store(scratch / "data" / ".zephra");
    SandboxConfig config { true, false, { "~/builds/" }, { "/secret" }, {} };
    store.save(config);
    struct stat info {};
    ASSERT_EQ(::stat(store.fileURL().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(store.backupURL()));
    std::string first = readText(store.fileURL());
    EXPECT_NE(first.find("\"~/builds\""), std::string::npos) << first;
    EXPECT_LT(first.find("\"allowWrite\""), first.find("\"denyRead\"")); // sorted keys
    EXPECT_EQ(store.load(), (SandboxConfig { true, false, { "~/builds" }, { "/secret" }, {} }));

    // Unknown keys survive; the same content again writes nothing.
    writeText(store.fileURL(), R"({"extra": {"keep": true}, "enabled": true})");
    store.save(config);
    std::string second = readText(store.fileURL());
    EXPECT_NE(second.find("\"extra\""), std::string::npos);
    EXPECT_EQ(readText(store.backupURL()), R"({"extra": {"keep": true}, "enabled": true})");
    store.save(config);
    EXPECT_EQ(readText(store.backupURL()), R"({"extra": {"keep": true}, "enabled": true})");

    EXPECT_THROW(store.save({ true, true, { "relative" }, {}, {} }), SandboxStoreError);
    EXPECT_EQ(readText(store.fileURL()), second);
}

TEST(SandboxStore, IsTheFirstUserLayer)
{
    ScratchFolder scratch;
    SandboxStore store(scratch.path());
    writeText(store.fileURL(), R"({"network": "deny"})");
    std::vector<std::string> notes;
    auto fileLayer = store.settingsLayer(notes);
    ASSERT_TRUE(fileLayer);
    auto merged = SandboxConfig::resolve({ *fileLayer, layer(SettingsScope::user, R"({"denyRead": ["/x"]})") }, notes);
    EXPECT_EQ(merged, (SandboxConfig { true, false, {}, { "/x" }, {} }));
    writeText(store.fileURL(), "nonsense");
    EXPECT_FALSE(store.settingsLayer(notes));
    EXPECT_EQ(notes.size(), 1u);
}

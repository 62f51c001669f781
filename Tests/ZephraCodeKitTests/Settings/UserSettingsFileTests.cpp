#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Settings/UserSettingsFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zephra {
namespace {

using testing::readText;
using testing::ScratchFolder;
using testing::writeText;

JSONValue json(std::string_view text) { return JSONValue::parse(text); }

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class UserSettingsFileTest : public ::testing::Test {
protected:
    std::filesystem::path home() const { return scratch.path(); }
    std::filesystem::path file() const { return UserSettingsFile::settingsFile(home()); }
    std::filesystem::path backup() const { return UserSettingsFile::backupFile(home()); }
    ScratchFolder scratch;
};

TEST_F(UserSettingsFileTest, FirstChangeCreatesTheFileAndLaterOnesKeepABackup)
{
    UserSettingsFile::set("claudePluginSkills", JSONValue(true), home());
    EXPECT_EQ(json(readText(file())), json(R"({"claudePluginSkills": true})"));
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_EQ(modeOf(file()), 0600U);

    std::string handEdited = "{ \"url\" : \"https://x.example/a/b\",\n\"claudePluginSkills\":true }";
    writeText(file(), handEdited);
    UserSettingsFile::set("b", json(R"({"z": 1, "a": [1]})"), home());
    EXPECT_EQ(readText(backup()), handEdited);
    EXPECT_EQ(modeOf(backup()), 0600U);
    EXPECT_EQ(readText(file()),
        "{\n  \"b\": {\n    \"a\": [\n      1\n    ],\n    \"z\": 1\n  },\n  \"claudePluginSkills\": true,\n"
        "  \"url\": \"https://x.example/a/b\"\n}");

    std::string beforeRemoval = readText(file());
    UserSettingsFile::set("absent", std::nullopt, home());
    EXPECT_EQ(readText(backup()), beforeRemoval);
    UserSettingsFile::set("b", std::nullopt, home());
    EXPECT_EQ(json(readText(file())), json(R"({"claudePluginSkills": true, "url": "https://x.example/a/b"})"));
}

TEST_F(UserSettingsFileTest, ReadsBooleansAndNeverThrowsWhileReading)
{
    EXPECT_EQ(UserSettingsFile::boolValue("k", home()), std::nullopt);
    EXPECT_TRUE(UserSettingsFile::boolValue("k", true, home()));
    writeText(file(), R"({"yes": true, "no": false, "text": "true"})");
    EXPECT_EQ(UserSettingsFile::boolValue("yes", home()), true);
    EXPECT_EQ(UserSettingsFile::boolValue("no", home()), false);
    EXPECT_EQ(UserSettingsFile::boolValue("text", home()), std::nullopt);
    EXPECT_TRUE(UserSettingsFile::boolValue("text", true, home()));
    writeText(file(), "[true]");
    EXPECT_EQ(UserSettingsFile::boolValue("yes", home()), std::nullopt);
}

TEST_F(UserSettingsFileTest, AFileThatIsNoObjectIsNeverOverwritten)
{
    for (std::string content : { "[1, 2]", "{broken", "" }) {
        writeText(file(), content);
        auto expected = UserSettingsFile::Failure::unreadable(file().string());
        auto attempts = std::vector<std::function<void()>> {
            [&] { UserSettingsFile::set("k", JSONValue(1), home()); },
            [&] { UserSettingsFile::addMCPServer("srv", JSONValue::object({}), home()); },
            [&] { UserSettingsFile::removeMCPServer("srv", home()); },
        };
        for (const auto& attempt : attempts) {
            try {
                attempt();
                ADD_FAILURE() << "no failure for " << content;
            } catch (const UserSettingsFile::Failure& failure) {
                EXPECT_EQ(failure, expected);
                EXPECT_EQ(failure.description(),
                    file().string() + " não é um JSON de objeto válido; corrija o arquivo à mão antes de mudar esse ajuste.");
            }
        }
        EXPECT_EQ(readText(file()), content);
        EXPECT_FALSE(std::filesystem::exists(backup()));
    }
}

TEST_F(UserSettingsFileTest, AFileThatCannotBeReadIsNotReplaced)
{
    std::filesystem::create_directories(file());
    EXPECT_THROW(UserSettingsFile::set("k", JSONValue(1), home()), std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(UserSettingsFileTest, ServerNames)
{
    struct Case {
        std::string name;
        bool valid;
    };
    std::vector<Case> cases { { "a", true }, { std::string(40, 'x'), true }, { "git-hub2", true }, { "9lives", true },
        { std::string(41, 'x'), false }, { "GitHub", false }, { "my_server", false }, { "-lead", false },
        { "", false }, { "café", false }, { "a b", false } };
    for (const auto& c : cases) {
        EXPECT_EQ(UserSettingsFile::isValidServerName(c.name), c.valid) << c.name;
        if (c.valid)
            continue;
        try {
            UserSettingsFile::addMCPServer(c.name, JSONValue::object({}), home());
            ADD_FAILURE() << c.name;
        } catch (const UserSettingsFile::Failure& failure) {
            EXPECT_EQ(failure, UserSettingsFile::Failure::invalidServerName(c.name));
            EXPECT_EQ(failure.description(),
                "“" + c.name + "” não serve como nome de servidor: use letras minúsculas, números e hífens (até 40).");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(UserSettingsFileTest, AddsAndRemovesServers)
{
    writeText(file(), R"({"mcpServers": "not an object", "other": 1})");
    UserSettingsFile::addMCPServer("docs", json(R"({"url": "https://d.example/mcp"})"), home());
    EXPECT_EQ(json(readText(file())), json(R"({"mcpServers": {"docs": {"url": "https://d.example/mcp"}}, "other": 1})"));
    UserSettingsFile::addMCPServer("fs", json(R"({"command": "x"})"), home());

    std::string before = readText(file());
    try {
        UserSettingsFile::addMCPServer("docs", json("{}"), home());
        ADD_FAILURE();
    } catch (const UserSettingsFile::Failure& failure) {
        EXPECT_EQ(failure, UserSettingsFile::Failure::serverExists("docs"));
        EXPECT_EQ(failure.description(), "Já existe um servidor chamado “docs” nos seus ajustes.");
    }
    EXPECT_EQ(readText(file()), before);

    std::filesystem::remove(backup());
    UserSettingsFile::removeMCPServer("missing", home());
    EXPECT_EQ(readText(file()), before);
    EXPECT_FALSE(std::filesystem::exists(backup()));

    UserSettingsFile::removeMCPServer("docs", home());
    UserSettingsFile::removeMCPServer("fs", home());
    EXPECT_EQ(json(readText(file())), json(R"({"mcpServers": {}, "other": 1})"));
}

} // namespace
} // namespace zephra

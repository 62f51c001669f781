// Archives made by real zip and python's zipfile, unpacked for real.
#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraCodeKit/Skills/SkillArchiveInstaller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace zephra {
namespace {

using testing::ScratchFolder;
using testing::readText;
using testing::writeText;
using Kind = SkillArchiveFailure::Kind;

class SkillArchiveTest : public ::testing::Test {
protected:
    // A private temporary folder of this test's own, so that the staging
    // folders counted are ours and not those of tests running beside it.
    void SetUp() override
    {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntime = runtime;
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_EQ(userTemporaryFolder(), runtime / "zephra");
    }
    void TearDown() override
    {
        if (savedRuntime)
            ::setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // Runs a python script that builds an archive with zipfile; `entries` is
    // python code appending to `z` (a ZipFile).
    std::filesystem::path archive(const std::string& name, const std::string& entries)
    {
        auto path = scratch / name;
        auto script = scratch / "make.py";
        writeText(script, "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + entries
                + "\nz.close()\n");
        std::string command = "python3 '" + script.string() + "' '" + path.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << entries;
        return path;
    }

    SkillArchiveFailure::Kind failureOf(const std::filesystem::path& path, std::uint64_t maxBytes = SkillArchiveInstaller::defaultMaxBytes)
    {
        try {
            SkillArchiveInstaller::discard(SkillArchiveInstaller::prepare(path, skills, maxBytes));
        } catch (const SkillArchiveFailure& failure) {
            lastFailure = failure.what();
            return failure.kind();
        }
        ADD_FAILURE() << "prepared " << path;
        return Kind::unreadable;
    }

    std::size_t stagingFolders() const
    {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(userTemporaryFolder()))
            count += entry.path().filename().string().starts_with("zephra-skill-");
        return count;
    }

    ScratchFolder scratch;
    std::filesystem::path skills = scratch / "skills";
    std::filesystem::path runtime = scratch / "runtime";
    std::optional<std::string> savedRuntime;
    std::string lastFailure;
};

TEST_F(SkillArchiveTest, InstallsARootSkillUnderTheArchiveName)
{
    auto path = archive("pdf-tools.zip", "z.writestr('SKILL.md', 'Reads PDFs.')\nz.writestr('notes.txt', 'n')");
    auto prepared = SkillArchiveInstaller::prepare(path, skills);
    EXPECT_EQ(prepared.skill.name, "pdf-tools");
    EXPECT_EQ(prepared.skill.description, "Reads PDFs.");
    EXPECT_FALSE(prepared.replaces);
    EXPECT_EQ(prepared.skill.directory, skills / "pdf-tools");
    EXPECT_EQ(SkillArchiveInstaller::install(prepared), skills / "pdf-tools");
    EXPECT_EQ(readText(skills / "pdf-tools" / "notes.txt"), "n");
    EXPECT_FALSE(std::filesystem::exists(prepared.staging));

    EXPECT_EQ(failureOf(archive("My Tools.skill", "z.writestr('SKILL.md', 'x')")), Kind::invalidSkill);
    EXPECT_EQ(lastFailure,
        "O SKILL.md não é válido: invalid skill name 'My Tools': use lowercase letters, digits and hyphens (max 64).");
}

TEST_F(SkillArchiveTest, InstallsAFolderSkillAndReplacesAnEarlierOne)
{
    writeText(skills / "tools" / "old-only.txt", "old");
    auto path = archive("bundle.zip",
        "z.writestr('tools/SKILL.md', '---\\nname: tools\\n---\\nTools.')\n"
        "z.writestr('tools/scripts/run.sh', 'echo hi')\n"
        "z.writestr('__MACOSX/tools/._SKILL.md', 'x' * 1000)\n"
        "z.writestr('tools/.DS_Store', 'finder')");
    auto prepared = SkillArchiveInstaller::prepare(path, skills, 100);
    EXPECT_TRUE(prepared.replaces);
    SkillArchiveInstaller::install(prepared);
    EXPECT_EQ(readText(skills / "tools" / "scripts" / "run.sh"), "echo hi");
    EXPECT_FALSE(std::filesystem::exists(skills / "tools" / "old-only.txt"));
    EXPECT_FALSE(std::filesystem::exists(skills / "tools" / ".DS_Store"));
    std::size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(skills))
        leftovers += entry.path().filename().string().starts_with(".previous-");
    EXPECT_EQ(leftovers, 0u);

    auto renamed = archive("other.zip", "z.writestr('folder/SKILL.md', '---\\nname: chosen\\n---\\n')");
    auto chosen = SkillArchiveInstaller::prepare(renamed, skills);
    EXPECT_EQ(chosen.destination, skills / "chosen");
    SkillArchiveInstaller::discard(chosen);
    EXPECT_FALSE(std::filesystem::exists(chosen.staging));
}

TEST_F(SkillArchiveTest, RefusesArchivesThatAreNotOneSkill)
{
    EXPECT_EQ(failureOf(archive("two.zip", "z.writestr('a/SKILL.md', 'a')\nz.writestr('b/SKILL.md', 'b')")), Kind::manySkills);
    auto rootWins = archive("root.zip", "z.writestr('a/SKILL.md', 'a')\nz.writestr('b/SKILL.md', 'b')\nz.writestr('SKILL.md', 'r')");
    SkillArchiveInstaller::discard(SkillArchiveInstaller::prepare(rootWins, skills));
    EXPECT_EQ(failureOf(archive("deep.zip", "z.writestr('a/b/SKILL.md', 'x')")), Kind::noSkill);
    EXPECT_EQ(failureOf(archive("case.zip", "z.writestr('a/skill.md', 'x')")), Kind::noSkill);
    auto notZip = scratch / "plain.zip";
    writeText(notZip, "this is not an archive at all, just text that is long enough");
    EXPECT_EQ(failureOf(notZip), Kind::unreadable);
    EXPECT_EQ(stagingFolders(), 0u);
}

// A folder name with a final line terminator is no skill name: "$" in the
// name check used to let it through.
TEST_F(SkillArchiveTest, RefusesAFolderNameEndingInALineTerminator)
{
    for (std::string folder : { "abc\\n", "abc\\x0c", "abc\\u2028" }) {
        auto kind = failureOf(archive("line.zip", "z.writestr('" + folder + "/SKILL.md', '---\\ndescription: x\\n---\\nbody')"));
        EXPECT_TRUE(kind == Kind::invalidSkill || kind == Kind::unsafeEntry) << folder << ": " << lastFailure;
        EXPECT_TRUE(!std::filesystem::exists(skills) || std::filesystem::is_empty(skills)) << folder;
    }
    EXPECT_EQ(stagingFolders(), 0u);
}

// The index names "x/SKILL.md", the entry's own header "y/SKILL.md": what
// unpacking writes is not what the index promised, and that is an unreadable
// archive, not an unexpected failure.
TEST_F(SkillArchiveTest, AnIndexThatContradictsItsEntriesIsUnreadable)
{
    auto path = archive("contradicts.zip", "z.writestr('x/SKILL.md', '---\\ndescription: d\\n---\\nbody')");
    auto script = scratch / "patch.py";
    writeText(script, "import sys\np = sys.argv[1]\nb = bytearray(open(p, 'rb').read())\ni = b.find(b'x/SKILL.md')\n"
                      "b[i:i + 1] = b'y'\nopen(p, 'wb').write(b)\n");
    ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + path.string() + "'").c_str()), 0);
    EXPECT_EQ(failureOf(path), Kind::unreadable) << lastFailure;
    EXPECT_EQ(stagingFolders(), 0u);
}

TEST_F(SkillArchiveTest, RefusesUnsafeEntriesBeforeAndWhileUnpacking)
{
    struct Case {
        const char* entries;
        const char* name;
    };
    const Case cases[] = {
        { "z.writestr('s/SKILL.md', 'x')\nz.writestr('../evil', 'x')", "../evil" },
        { "z.writestr('s/SKILL.md', 'x')\nz.writestr('/abs', 'x')", "/abs" },
        { "z.writestr('s/SKILL.md', 'x')\nz.writestr('a\\\\b', 'x')", "a\\b" },
        { "z.writestr('s/SKILL.md', 'x')\nz.writestr('__MACOSX/../../x', 'x')", "__MACOSX/../../x" },
        // A link entry as a Unix zip tool stores it.
        { "z.writestr('s/SKILL.md', 'x')\ni = zipfile.ZipInfo('s/home')\ni.create_system = 3\n"
          "i.external_attr = (0o120777 << 16)\nz.writestr(i, '/root')",
            "s/home" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(archive("unsafe.zip", c.entries)), Kind::unsafeEntry) << c.entries;
        EXPECT_EQ(lastFailure, std::string("O arquivo tem uma entrada que não é permitida: ") + c.name + ".");
    }

    // The central directory names a harmless file; the local header, which
    // is what unpacking reads, climbs out. The unpacking check catches it.
    auto path = archive("mismatch.zip", "z.writestr('s/SKILL.md', 'x')\nz.writestr('s/aaaaaaaa', 'payload')");
    std::string bytes = readText(path);
    auto local = bytes.find("s/aaaaaaaa");
    ASSERT_NE(local, std::string::npos);
    bytes.replace(local, 10, "../../evil");
    writeText(path, bytes);
    EXPECT_EQ(failureOf(path), Kind::unsafeEntry) << lastFailure;
    EXPECT_FALSE(std::filesystem::exists(scratch / "evil"));
    EXPECT_EQ(stagingFolders(), 0u);

    // zip -y stores a real link.
    auto linked = scratch / "linked";
    std::filesystem::create_directories(linked / "s");
    writeText(linked / "s" / "SKILL.md", "x");
    std::filesystem::create_directory_symlink("/etc", linked / "s" / "etc");
    std::string command = "cd '" + linked.string() + "' && zip -q -y -r ../linked.zip s";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(failureOf(scratch / "linked.zip"), Kind::unsafeEntry);
    EXPECT_EQ(lastFailure, "O arquivo tem uma entrada que não é permitida: s/etc.");
}

TEST_F(SkillArchiveTest, SizeLimitsHoldForDeclaredAndWrittenBytes)
{
    auto exact = archive("exact.zip", "z.writestr('s/SKILL.md', 'x' * 40)\nz.writestr('s/data', 'y' * 60)");
    SkillArchiveInstaller::discard(SkillArchiveInstaller::prepare(exact, skills, 100));
    EXPECT_EQ(failureOf(exact, 99), Kind::tooLarge);
    EXPECT_EQ(lastFailure, "A skill passa de 50 MB descompactada.");

    // A bomb: 64 MiB of zeros whose headers claim 10 bytes. It is refused
    // without more than the limit reaching the disk, and nothing stays.
    auto bomb = archive("bomb.zip",
        "z.writestr('s/SKILL.md', 'x')\n"
        "w = z.open(zipfile.ZipInfo('s/zeros'), 'w', force_zip64=False)\n"
        "chunk = bytes(1 << 20)\n"
        "for _ in range(64): w.write(chunk)\n"
        "w.close()");
    std::string bytes = readText(bomb);
    const std::string localSignature("PK\x03\x04", 4), centralSignature("PK\x01\x02", 4), claim("\x0a\0\0\0", 4);
    bytes.replace(bytes.rfind(localSignature) + 22, 4, claim);
    bytes.replace(bytes.rfind(centralSignature) + 24, 4, claim);
    writeText(bomb, bytes);
    EXPECT_EQ(failureOf(bomb, 1 << 20), Kind::tooLarge) << lastFailure;
    EXPECT_EQ(stagingFolders(), 0u);
}

} // namespace
} // namespace zephra

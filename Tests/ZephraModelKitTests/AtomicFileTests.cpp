#include "ZephraModelKit/Support/AtomicFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using zephra::readFile;
using zephra::writeFileAtomically;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "atomic-file-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { fs::remove_all(m_folder); }

    const fs::path& folder() const { return m_folder; }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static mode_t modeOf(const fs::path& path)
    {
        struct stat info { };
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return info.st_mode & 07777;
    }

    static void writePlain(const fs::path& path, const std::string& content, mode_t mode)
    {
        std::ofstream(path, std::ios::binary) << content;
        fs::permissions(path, static_cast<fs::perms>(mode));
    }

private:
    fs::path m_folder;
};

// Restores the process umask when the test ends.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskScope() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

} // namespace

TEST_F(AtomicFileTest, NewFileGetsTheDefaultOrGivenModeWhateverTheUmask)
{
    UmaskScope mask(077);
    struct Case {
        const char* name;
        std::optional<mode_t> mode;
        mode_t expected;
    };
    const Case cases[] = {
        { "plain.json", std::nullopt, 0644 },
        { "secret.json", 0600, 0600 },
        { "script.sh", 0755, 0755 },
    };
    for (const auto& c : cases) {
        fs::path path = folder() / c.name;
        writeFileAtomically(path, "content", c.mode);
        EXPECT_EQ(readFile(path), "content");
        EXPECT_EQ(modeOf(path), c.expected) << c.name;
    }
    EXPECT_EQ(entries(), (std::vector<std::string> { "plain.json", "script.sh", "secret.json" }));
}

TEST_F(AtomicFileTest, ReplacingKeepsTheOldModeUnlessOneIsGiven)
{
    struct Case {
        mode_t existing;
        std::optional<mode_t> given;
        mode_t expected;
    };
    const Case cases[] = {
        { 0600, std::nullopt, 0600 },
        { 0755, std::nullopt, 0755 },
        { 0640, std::nullopt, 0640 },
        { 0644, 0600, 0600 },
    };
    fs::path path = folder() / "file";
    for (const auto& c : cases) {
        writePlain(path, "old content that is longer", c.existing);
        writeFileAtomically(path, "new", c.given);
        EXPECT_EQ(readFile(path), "new");
        EXPECT_EQ(modeOf(path), c.expected) << std::oct << c.existing;
    }
    EXPECT_EQ(entries(), std::vector<std::string> { "file" });
}

TEST_F(AtomicFileTest, ContentIsWrittenByteForByte)
{
    std::string content;
    for (int i = 0; i < 3 * 65536 + 17; ++i)
        content += static_cast<char>(i * 31 % 256);
    fs::path path = folder() / "blob";
    writeFileAtomically(path, content);
    EXPECT_EQ(readFile(path), content);
    writeFileAtomically(path, "");
    EXPECT_EQ(readFile(path), "");
}

TEST_F(AtomicFileTest, ContentGivenInPiecesIsWrittenInOrder)
{
    // Small pieces are gathered, one larger than the gathering buffer is not.
    std::string large(3 << 20, 'L');
    std::string expected;
    fs::path path = folder() / "pieces";
    writeFileAtomically(path, [&](const zephra::AtomicWriteSink& sink) {
        for (int i = 0; i < 50000; ++i) {
            std::string piece = std::to_string(i) + "\n";
            sink(piece);
            expected += piece;
            if (i == 20000) {
                sink(large);
                expected += large;
            }
        }
        sink("");
    });
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(entries(), std::vector<std::string> { "pieces" });
}

TEST_F(AtomicFileTest, AFailingProducerLeavesTheOldFileAndNoTemporary)
{
    fs::path path = folder() / "session";
    writePlain(path, "old", 0600);
    EXPECT_THROW(writeFileAtomically(path,
                     [](const zephra::AtomicWriteSink& sink) {
                         sink(std::string(2 << 20, 'n'));
                         throw std::runtime_error("stopped");
                     }),
        std::runtime_error);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(entries(), std::vector<std::string> { "session" });
}

TEST_F(AtomicFileTest, ALinkStaysAndItsTargetIsReplaced)
{
    fs::path target = folder() / "real.json";
    fs::path link = folder() / "link.json";
    writePlain(target, "old", 0600);
    fs::create_symlink(target, link);
    writeFileAtomically(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entries(), (std::vector<std::string> { "link.json", "real.json" }));
}

TEST_F(AtomicFileTest, FailureNamesThePath)
{
    fs::path parentIsAFile = folder() / "file";
    writePlain(parentIsAFile, "x", 0644);
    fs::path path = parentIsAFile / "child.json";
    try {
        writeFileAtomically(path, "content");
        FAIL() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::not_a_directory);
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
    EXPECT_EQ(entries(), std::vector<std::string> { "file" });
}

TEST_F(AtomicFileTest, FailureAfterTheTemporaryFileExistsLeavesTheOldFileAndNoTemporary)
{
    // A directory in the way makes the final rename fail.
    fs::path directory = folder() / "taken";
    fs::create_directory(directory);
    writePlain(directory / "inside", "kept", 0644);
    EXPECT_THROW(writeFileAtomically(directory, "content"), std::system_error);
    EXPECT_EQ(entries(), std::vector<std::string> { "taken" });
    EXPECT_EQ(readFile(directory / "inside"), "kept");
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldContent)
{
    fs::path path = folder() / "settings.json";
    writePlain(path, "old", 0600);

    // A file size limit makes the write itself fail (EFBIG) half way.
    struct rlimit previous { };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    std::error_code code;
    try {
        writeFileAtomically(path, std::string(100000, 'n'));
    } catch (const std::system_error& error) {
        code = error.code();
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(code, std::errc::file_too_large);
    EXPECT_EQ(readFile(path), "old");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(entries(), std::vector<std::string> { "settings.json" });
}

TEST_F(AtomicFileTest, ReadingAMissingFileNamesThePath)
{
    fs::path path = folder() / "missing.json";
    try {
        readFile(path);
        FAIL() << "read a missing file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
    }
    EXPECT_THROW(readFile(folder()), std::system_error);
}

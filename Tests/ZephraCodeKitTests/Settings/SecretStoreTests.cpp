#include "../Shell/ShellTestSupport.h"

#include "ZephraCodeKit/Settings/AESGCMSealer.h"
#include "ZephraCodeKit/Settings/FileSecretStore.h"
#include "ZephraCodeKit/Settings/InMemorySecretStore.h"
#include "ZephraModelKit/Support/SHA256.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace zephra {
namespace {

using testing::readText;
using testing::ScratchFolder;
using testing::writeText;

mode_t modeOf(const std::filesystem::path& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Reverses the bytes; fails to open anything that starts with "!".
class ReversingSealer final : public SecretSealer {
public:
    std::string seal(std::string_view bytes) const override
    {
        if (bytes == "unsealable")
            throw std::runtime_error("refused");
        return std::string(bytes.rbegin(), bytes.rend());
    }
    std::string open(std::string_view sealed) const override
    {
        if (sealed.starts_with("!"))
            throw std::runtime_error("bad seal");
        return std::string(sealed.rbegin(), sealed.rend());
    }
};

TEST(FileSecretStore, KeepsEachAccountInItsOwnSealedFile)
{
    ScratchFolder scratch;
    auto directory = scratch / "deep/secrets";
    FileSecretStore store(directory, std::make_shared<ReversingSealer>());
    EXPECT_EQ(store.read("api-key.anthropic"), std::nullopt);
    store.remove("never-written");

    store.write("sk-1", "api-key.anthropic");
    store.write("../../escape", "../../x/..");
    auto file = directory / (SHA256::hexHash("api-key.anthropic") + ".secret");
    EXPECT_EQ(store.fileFor("api-key.anthropic"), file);
    EXPECT_EQ(file.filename().string().size(), 64U + 7U);
    EXPECT_EQ(readText(file), "1-ks");
    EXPECT_EQ(store.fileFor("../../x/..").parent_path(), directory);
    EXPECT_NE(store.fileFor("a"), store.fileFor("b"));
    EXPECT_EQ(modeOf(directory), 0700U);
    EXPECT_EQ(modeOf(file), 0600U);
    EXPECT_EQ(store.read("api-key.anthropic"), "sk-1");
    EXPECT_EQ(store.read("../../x/.."), "../../escape");

    store.write("sk-2", "api-key.anthropic");
    EXPECT_EQ(store.read("api-key.anthropic"), "sk-2");
    store.remove("api-key.anthropic");
    EXPECT_EQ(store.read("api-key.anthropic"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FileSecretStore, FailuresSayWhatFailed)
{
    ScratchFolder scratch;
    FileSecretStore store(scratch / "s", std::make_shared<ReversingSealer>());
    try {
        store.write("unsealable", "a");
        ADD_FAILURE();
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error, SecretStoreError::file("cannot store the secret: refused"));
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "s")); // nothing written when sealing fails

    writeText(store.fileFor("b"), "!x");
    try {
        store.read("b");
        ADD_FAILURE();
    } catch (const SecretStoreError& error) {
        EXPECT_EQ(error.kind(), SecretStoreError::Kind::file);
        EXPECT_EQ(error.description(), "cannot open the stored secret: bad seal");
    }
    // Opened bytes that are not UTF-8 come back with replacement characters.
    writeText(store.fileFor("c"), "\xFF" "a");
    EXPECT_EQ(store.read("c"), "a\xEF\xBF\xBD");

    writeText(scratch / "file-not-folder", "x");
    FileSecretStore blocked(scratch / "file-not-folder/sub", std::make_shared<ReversingSealer>());
    try {
        blocked.write("s", "a");
        ADD_FAILURE();
    } catch (const SecretStoreError& error) {
        EXPECT_TRUE(error.description().starts_with("cannot store the secret: ")) << error.description();
    }
}

TEST(AESGCMSealer, SealsWithAKeyOfItsOwnFile)
{
    ScratchFolder scratch;
    auto keyFile = scratch / "keys/sealing.key";
    auto sealer = AESGCMSealer::withKeyFile(keyFile);
    EXPECT_EQ(modeOf(keyFile), 0600U);
    EXPECT_EQ(readText(keyFile).size(), 32U);

    std::string secret = "{\"token\":\"abc\"} é";
    std::string sealed = sealer->seal(secret);
    EXPECT_EQ(sealed.find("token"), std::string::npos);
    EXPECT_NE(sealer->seal(secret), sealed); // a fresh nonce each time
    EXPECT_EQ(sealer->open(sealed), secret);
    EXPECT_EQ(AESGCMSealer::withKeyFile(keyFile)->open(sealed), secret);
    EXPECT_EQ(sealer->open(sealer->seal("")), "");

    std::string damaged = sealed;
    damaged[15] ^= 1;
    EXPECT_THROW(sealer->open(damaged), std::runtime_error);
    EXPECT_THROW(sealer->open("short"), std::runtime_error);
    EXPECT_THROW(AESGCMSealer(std::string(32, 'k')).open(sealed), std::runtime_error);
    EXPECT_THROW(AESGCMSealer("short key"), std::invalid_argument);

    FileSecretStore store(scratch / "sealed", sealer);
    store.write("hunter2", "account");
    EXPECT_EQ(readText(store.fileFor("account")).find("hunter2"), std::string::npos);
    EXPECT_EQ(store.read("account"), "hunter2");
}

TEST(InMemorySecretStore, IsSharedByEveryHolder)
{
    auto store = std::make_shared<InMemorySecretStore>();
    std::shared_ptr<SecretStore> other = store;
    store->write("v1", "a");
    EXPECT_EQ(other->read("a"), "v1");
    other->write("v2", "a");
    EXPECT_EQ(store->read("a"), "v2");
    other->remove("a");
    other->remove("a");
    EXPECT_EQ(store->read("a"), std::nullopt);

    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([store, t] {
            for (int i = 0; i < 200; ++i)
                store->write(std::to_string(i), "k" + std::to_string(t));
        });
    }
    for (auto& writer : writers)
        writer.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(store->read("k" + std::to_string(t)), "199");
}

TEST(SecretStoreError, KeychainDescriptions)
{
    EXPECT_EQ(SecretStoreError::keychain(-25293).description(), "Keychain error -25293");
    EXPECT_EQ(SecretStoreError::keychain(2, "The name is not activatable").description(), "The name is not activatable");
    EXPECT_STREQ(SecretStoreError::file("x").what(), "x");
    EXPECT_NE(SecretStoreError::keychain(1), SecretStoreError::keychain(2));
}

} // namespace
} // namespace zephra

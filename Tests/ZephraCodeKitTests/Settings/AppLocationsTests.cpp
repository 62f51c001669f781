#include "ZephraCodeKit/Settings/AppLocations.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

using Refused = AppLocations::IsolationRefused;
const std::filesystem::path support = "/home/u/.local/share";
const std::string flag(AppLocations::isolatedSupportArgument);

AppLocations normal() { return { support / "Zephra Code", "app.zephra.mac", "app.zephra.code.sync", false }; }

TEST(AppLocations, NormalLocationsWithoutTheIsolationArgument)
{
    for (bool debug : { false, true }) {
        for (const std::optional<std::string>& id : { std::optional<std::string>(), std::optional<std::string>("x.y") }) {
            auto resolved = AppLocations::resolve({ "/usr/bin/zephra", "--verbose", "-zephraisolatedsupport" }, support, id, debug);
            ASSERT_TRUE(std::holds_alternative<AppLocations>(resolved));
            EXPECT_EQ(std::get<AppLocations>(resolved), normal());
        }
    }
}

TEST(AppLocations, IsolationRefusals)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> bundleID;
        bool debug;
        Refused expected;
        std::string description;
    };
    std::vector<Case> cases {
        { { "/p", "/f", flag }, "own.id", false, Refused::releaseBuild(),
            "-ZephraIsolatedSupport só vale em build de depuração" },
        { { "/p", flag, "/f" }, "APP.Zephra.MAC", true, Refused::sharedBundleID("APP.Zephra.MAC"),
            "-ZephraIsolatedSupport precisa de um app com identificador próprio (este é APP.Zephra.MAC); monte a cópia "
            "com ZEPHRA_BUNDLE_ID=<id> scripts/make-app.sh debug" },
        { { "/p", flag, "/f" }, std::nullopt, true, Refused::sharedBundleID(std::nullopt),
            "-ZephraIsolatedSupport precisa de um app com identificador próprio (este é nenhum); monte a cópia com "
            "ZEPHRA_BUNDLE_ID=<id> scripts/make-app.sh debug" },
        { { "/p", flag }, "own.id", true, Refused::missingFolder(std::nullopt),
            "-ZephraIsolatedSupport precisa de uma pasta absoluta (veio nada)" },
        { { "/p", flag, "rel/dir" }, "own.id", true, Refused::missingFolder("rel/dir"),
            "-ZephraIsolatedSupport precisa de uma pasta absoluta (veio \"rel/dir\")" },
        { { "/p", flag, "rel", flag, "/abs" }, "own.id", true, Refused::missingFolder("rel"),
            "-ZephraIsolatedSupport precisa de uma pasta absoluta (veio \"rel\")" },
    };
    for (const auto& c : cases) {
        auto resolved = AppLocations::resolve(c.arguments, support, c.bundleID, c.debug);
        ASSERT_TRUE(std::holds_alternative<Refused>(resolved)) << c.description;
        EXPECT_EQ(std::get<Refused>(resolved), c.expected);
        EXPECT_EQ(std::get<Refused>(resolved).description(), c.description);
    }
}

TEST(AppLocations, IsolatedCopyUsesTheStandardizedFolder)
{
    auto resolved = AppLocations::resolve({ "/p", flag, "/tmp/a/../iso/./copy/", flag, "/other" }, support, "dev.id", true);
    ASSERT_TRUE(std::holds_alternative<AppLocations>(resolved));
    EXPECT_EQ(std::get<AppLocations>(resolved),
        (AppLocations { "/tmp/iso/copy", "app.zephra.mac.isolated:/tmp/iso/copy",
            "app.zephra.code.sync.isolated:/tmp/iso/copy", true }));
}

TEST(AppLocations, CurrentIsTheNormalOneForThisProcess)
{
    const AppLocations& first = AppLocations::current();
    EXPECT_EQ(&first, &AppLocations::current());
    EXPECT_FALSE(first.isIsolated);
    EXPECT_EQ(first.supportDirectory, AppLocations::applicationSupportDirectory() / "Zephra Code");
}

} // namespace
} // namespace zephra

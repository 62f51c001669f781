// What the app offers the phone: its recent projects and the account's models.
#include "ZephraAppKit/App/AppSync.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(AppSync, ThePhoneIsOfferedTheNewestTwelveProjectsByFolderName)
{
    // Index 1 is replaced by a folder whose name has a space and a non-ASCII letter and whose path
    // ends in a slash.
    std::vector<std::filesystem::path> recent;
    for (int index = 1; index <= 15; ++index)
        recent.emplace_back("/home/ana/proj-" + std::to_string(index));
    recent[1] = "/home/ana/com espaço/";
    auto offered = AppSync::projects(recent);
    // Fifteen paths go in and twelve come out in the given order, so proj-13 to proj-15 fall away.
    // The input is therefore taken to be newest first.
    ASSERT_EQ(offered.size(), 12u);
    EXPECT_EQ(offered.front(), (SyncProject { "proj-1", "/home/ana/proj-1" }));
    // The name comes from the last path component, and the offered path loses the trailing slash.
    EXPECT_EQ(offered[1], (SyncProject { "com espaço", "/home/ana/com espaço" })) << "named as the app names it";
    EXPECT_EQ(offered.back(), (SyncProject { "proj-12", "/home/ana/proj-12" }));
    EXPECT_TRUE(AppSync::projects({}).empty());
}

// Sets only id, label and a fixed provider. The expected choices carry just id and label.
ZephraModel model(std::string id, std::string label)
{
    ZephraModel result;
    result.id = std::move(id);
    result.label = std::move(label);
    result.provider = "anthropic";
    return result;
}

TEST(AppSync, ThePhoneIsOfferedTheAccountsModelsInOrder)
{
    // The list's second field names m1, yet the choices keep the list's own order with m2 first.
    ZephraModelList list { { model("m2", "Modelo dois"), model("m1", "Modelo um") }, "m1" };
    EXPECT_EQ(AppSync::models(list),
        (std::vector<SyncModelChoice> { { "m2", "Modelo dois" }, { "m1", "Modelo um" } }));
    // Having no list at all and having a default-built list both give no choices.
    EXPECT_TRUE(AppSync::models(std::nullopt).empty());
    EXPECT_TRUE(AppSync::models(ZephraModelList {}).empty());
}

} // namespace
} // namespace zephra

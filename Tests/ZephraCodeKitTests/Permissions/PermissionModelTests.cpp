#include "ZephraCodeKit/Permissions/PathToolKind.h"
#include "ZephraCodeKit/Permissions/PermissionDecision.h"
#include "ZephraCodeKit/Permissions/PermissionMode.h"
#include "ZephraCodeKit/Permissions/PermissionModeBox.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace zephra;

TEST(PermissionMode, TextsRoundTripExactly)
{
    std::vector<std::string_view> texts;
    for (auto mode : allPermissionModes) {
        texts.push_back(toText(mode));
        EXPECT_EQ(permissionModeFromText(toText(mode)), mode);
    }
    EXPECT_EQ(texts, (std::vector<std::string_view> { "default", "acceptEdits", "plan", "dontAsk", "bypassPermissions", "auto" }));
    for (auto text : { "Default", "", "AUTO", "accept_edits", " plan" })
        EXPECT_FALSE(permissionModeFromText(text)) << text;
}

TEST(PermissionBehavior, TextsRoundTripExactly)
{
    for (auto behavior : allPermissionBehaviors)
        EXPECT_EQ(permissionBehaviorFromText(toText(behavior)), behavior);
    EXPECT_FALSE(permissionBehaviorFromText("Allow"));
}

TEST(PathToolKind, ClassifiesOnlyTheBuiltInFileToolsByExactName)
{
    EXPECT_EQ(pathToolKindOf("Read"), PathToolKind::read);
    EXPECT_EQ(pathToolKindOf("Glob"), PathToolKind::read);
    EXPECT_EQ(pathToolKindOf("Grep"), PathToolKind::read);
    for (auto name : { "Edit", "Write", "NotebookEdit", "MultiEdit" })
        EXPECT_EQ(pathToolKindOf(name), PathToolKind::write) << name;
    for (auto name : { "read", "Bash", "mcp__files__Read", "" })
        EXPECT_FALSE(pathToolKindOf(name)) << name;
}

TEST(PermissionDecision, EqualityIgnoresClassifiable)
{
    PermissionDecision a(PermissionBehavior::ask, "Bash pede confirmação", true);
    PermissionDecision b(PermissionBehavior::ask, "Bash pede confirmação", false);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, PermissionDecision(PermissionBehavior::deny, "Bash pede confirmação"));
}

TEST(PermissionModeBox, ChangesAreSeenByEveryThread)
{
    PermissionModeBox box(PermissionMode::defaultMode);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&box, i] {
            for (int k = 0; k < 1000; ++k)
                box.setMode(i % 2 ? PermissionMode::plan : PermissionMode::acceptEdits);
        });
    }
    for (auto& thread : threads)
        thread.join();
    auto mode = box.mode();
    EXPECT_TRUE(mode == PermissionMode::plan || mode == PermissionMode::acceptEdits);
    box.setMode(PermissionMode::autoMode);
    EXPECT_EQ(box.mode(), PermissionMode::autoMode);
}

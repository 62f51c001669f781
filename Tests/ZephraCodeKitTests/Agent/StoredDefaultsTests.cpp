#include "ZephraCodeKit/Agent/ContextCompactor.h"
#include "ZephraCodeKit/Agent/DeferredTools.h"
#include "ZephraCodeKit/Agent/SystemPromptBuilder.h"
#include "ZephraCodeKit/Agent/ToolFilter.h"
#include "ZephraCodeKit/Hooks/HookInput.h"
#include "ZephraCodeKit/Hooks/HookOutcome.h"
#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/WorkspaceState.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

TEST(StoredDefaults, NewRecordsStartEmpty)
{
    HookOutcome outcome;
    EXPECT_FALSE(outcome.blocked || outcome.stopRequested);
    EXPECT_FALSE(outcome.permissionDecision || outcome.blockReason || outcome.stopReason || outcome.updatedInput);
    EXPECT_TRUE(outcome.additionalContext.empty() && outcome.warnings.empty());

    HookInput input;
    EXPECT_FALSE(input.toolName || input.toolInput || input.toolResponse || input.prompt);

    EXPECT_FALSE(ContextUsage {}.breakdown);
    EXPECT_FALSE((ContextCompactor { 1, 0.5, 1 }).triggerCeiling);

    DeferredTools deferred;
    EXPECT_TRUE(deferred.loadedOrder().empty() && deferred.offered().empty());
    EXPECT_TRUE(ToolFilter().disabled().empty());

    PromptEnvironment environment { "/p", "Linux", "bash", "2025-01-01", false, "m" };
    EXPECT_FALSE(environment.sandbox);
    EXPECT_FALSE(environment.offersNextSteps);

    EXPECT_TRUE(TodoStore().items().empty());
    EXPECT_FALSE(WorkspaceState().worktree());
}

TEST(HookEvent, TextFormsAreExact)
{
    for (auto event : allHookEvents)
        EXPECT_EQ(hookEventFromText(toText(event)), event);
    EXPECT_EQ(hookEventFromText("pretooluse"), std::nullopt);
    EXPECT_EQ(toText(HookEvent::postToolUseFailure), "PostToolUseFailure");
    EXPECT_TRUE(isFired(HookEvent::stop));
    EXPECT_FALSE(isFired(HookEvent::sessionStart));
}

} // namespace
} // namespace zephra

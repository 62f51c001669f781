#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tools/TodoWriteTool.h"

#include <gtest/gtest.h>

namespace zephra {
namespace {

JSONValue item(JSONValue content, JSONValue status, JSONValue activeForm)
{
    return JSONValue::object({ { "content", content }, { "status", status }, { "activeForm", activeForm } });
}

JSONValue todos(std::initializer_list<JSONValue> items) { return JSONValue::object({ { "todos", JSONValue::array(items) } }); }

constexpr const char* updated = "Todo list updated. Keep working through it and update it as tasks finish.";

TEST(TodoWriteTool, StoresTheWholeListOrNothing)
{
    ToolContext context("/");
    TodoWriteTool tool;
    auto first = todos({ item("Write tests", "in_progress", "Writing tests"), item(" ", "pending", "Waiting") });
    EXPECT_EQ(tool.run(first, context, {}), ToolOutput(updated, false));
    std::vector<TodoItem> stored = { { "Write tests", TodoStatus::inProgress, "Writing tests" },
        { " ", TodoStatus::pending, "Waiting" } };
    EXPECT_EQ(context.todos->items(), stored);

    struct Refusal {
        JSONValue input;
        const char* message;
    };
    const Refusal refusals[] = {
        { JSONValue::object({ { "todos", JSONValue::object({}) } }), "todos must be an array" },
        { JSONValue::object({ { "todos", "a list" } }), "todos must be an array" },
        { JSONValue::object({}), "todos must be an array" },
        { todos({ item("a", "pending", "A"), item("b", "pending", "B"), item("c", "done", "C") }),
            "todos[2] has invalid status 'done'; use pending, in_progress or completed" },
        { todos({ item("a", "In_Progress", "A") }),
            "todos[0] has invalid status 'In_Progress'; use pending, in_progress or completed" },
        { todos({ item("a", "pending", "A"), item("", "pending", "B") }), "todos[1] needs content, activeForm and status" },
        { todos({ item("a", 1, "A") }), "todos[0] needs content, activeForm and status" },
        { todos({ JSONValue("text") }), "todos[0] needs content, activeForm and status" },
    };
    for (const auto& refusal : refusals) {
        EXPECT_EQ(tool.run(refusal.input, context, {}), ToolOutput::error(refusal.message)) << refusal.input.serialized();
        EXPECT_EQ(context.todos->items(), stored);
    }
}

TEST(TodoWriteTool, NotesMoreThanOneTaskInProgressAndClearsWithAnEmptyList)
{
    ToolContext context("/");
    TodoWriteTool tool;
    auto extra = JSONValue::object({ { "content", "a" }, { "status", "in_progress" }, { "activeForm", "A" }, { "id", 7 } });
    EXPECT_EQ(tool.run(todos({ extra, item("b", "in_progress", "B") }), context, {}),
        ToolOutput(std::string(updated) + " Note: only one task should be in_progress at a time.", false));
    EXPECT_EQ(context.todos->items().size(), 2u);
    EXPECT_EQ(tool.run(todos({}), context, {}), ToolOutput(updated, false));
    EXPECT_TRUE(context.todos->items().empty());
}

} // namespace
} // namespace zephra

#include "ZephraCodeKit/Tools/TodoWriteTool.h"

#include "ZephraCodeKit/Tooling/TodoStore.h"
#include "ZephraCodeKit/Tooling/ToolContext.h"

namespace zephra {

namespace {

const std::string* nonEmptyString(const JSONValue& item, std::string_view key)
{
    const JSONValue* member = item.find(key);
    const std::string* text = member ? member->asString() : nullptr;
    return (text && !text->empty()) ? text : nullptr;
}

} // namespace

std::string TodoWriteTool::description() const
{
    return "Maintains the task list for the current session. Send the complete list every time. Use it for work with "
           "three or more steps; keep exactly one task in_progress and mark tasks completed as soon as they are done.";
}

JSONValue TodoWriteTool::inputSchema() const
{
    static const JSONValue schema = JSONValue::object({
        { "type", "object" },
        { "properties",
            JSONValue::object({
                { "todos",
                    JSONValue::object({
                        { "type", "array" },
                        { "items",
                            JSONValue::object({
                                { "type", "object" },
                                { "properties",
                                    JSONValue::object({
                                        { "content",
                                            JSONValue::object({ { "type", "string" },
                                                { "description", "Imperative form: what to do" } }) },
                                        { "status",
                                            JSONValue::object({ { "type", "string" },
                                                { "enum", JSONValue::array({ "pending", "in_progress", "completed" }) } }) },
                                        { "activeForm",
                                            JSONValue::object({ { "type", "string" },
                                                { "description", "Present continuous form shown while in progress" } }) },
                                    }) },
                                { "required", JSONValue::array({ "content", "status", "activeForm" }) },
                            }) },
                    }) },
            }) },
        { "required", JSONValue::array({ "todos" }) },
    });
    return schema;
}

ToolOutput TodoWriteTool::run(const JSONValue& input, const ToolContext& context, std::stop_token) const
{
    const JSONValue* todos = input.find("todos");
    const auto* elements = todos ? todos->asArray() : nullptr;
    if (!elements)
        return ToolOutput::error("todos must be an array");

    std::vector<TodoItem> items;
    std::size_t inProgress = 0;
    for (std::size_t i = 0; i < elements->size(); ++i) {
        const JSONValue& element = (*elements)[i];
        const std::string* content = nonEmptyString(element, "content");
        const std::string* activeForm = nonEmptyString(element, "activeForm");
        const JSONValue* statusMember = element.find("status");
        const std::string* statusText = statusMember ? statusMember->asString() : nullptr;
        if (!content || !activeForm || !statusText)
            return ToolOutput::error("todos[" + std::to_string(i) + "] needs content, activeForm and status");
        auto status = todoStatusFromText(*statusText);
        if (!status)
            return ToolOutput::error("todos[" + std::to_string(i) + "] has invalid status '" + *statusText
                + "'; use pending, in_progress or completed");
        inProgress += *status == TodoStatus::inProgress;
        items.push_back({ *content, *status, *activeForm });
    }
    context.todos->setItems(std::move(items));

    std::string answer = "Todo list updated. Keep working through it and update it as tasks finish.";
    if (inProgress > 1)
        answer += " Note: only one task should be in_progress at a time.";
    return ToolOutput(answer, false);
}

} // namespace zephra

#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

enum class TodoStatus { pending, inProgress, completed };

// "pending", "in_progress", "completed"; other texts (other case too) are no status.
inline std::string_view toText(TodoStatus status)
{
    switch (status) {
    case TodoStatus::pending:
        return "pending";
    case TodoStatus::inProgress:
        return "in_progress";
    case TodoStatus::completed:
        return "completed";
    }
    return "pending";
}

inline std::optional<TodoStatus> todoStatusFromText(std::string_view text)
{
    for (auto status : { TodoStatus::pending, TodoStatus::inProgress, TodoStatus::completed })
        if (toText(status) == text)
            return status;
    return std::nullopt;
}

struct TodoItem {
    std::string content;
    TodoStatus status = TodoStatus::pending;
    std::string activeForm;
    bool operator==(const TodoItem&) const = default;
};

// The session's task list; the to-do tool replaces it whole.
class TodoStore {
public:
    std::vector<TodoItem> items() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }
    void setItems(std::vector<TodoItem> items)
    {
        std::lock_guard lock(m_mutex);
        m_items = std::move(items);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TodoItem> m_items;
};

} // namespace zephra

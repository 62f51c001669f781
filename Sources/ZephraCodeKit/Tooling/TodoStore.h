#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

enum class TodoStatus { pending, inProgress, completed };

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

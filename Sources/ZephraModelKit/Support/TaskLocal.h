#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace zephra {

// The set of task-local bindings visible on the current thread. Bodies spawned
// into a `TaskScope` carry a copy of their spawner's set.
class TaskLocalContext {
public:
    using Bindings = std::map<const void*, std::shared_ptr<const std::any>>;

    static std::shared_ptr<const Bindings> current();
    // Installs `bindings` for the lifetime of the scope.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<const Bindings> bindings);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<const Bindings> m_previous;
    };
};

// A value bound for the duration of a call and seen by every task started from
// inside it. An outer binding is shadowed by an inner one.
template<typename T>
class TaskLocal {
public:
    std::optional<T> get() const
    {
        auto bindings = TaskLocalContext::current();
        if (!bindings)
            return std::nullopt;
        auto it = bindings->find(this);
        if (it == bindings->end())
            return std::nullopt;
        return std::any_cast<T>(*it->second);
    }

    template<typename F>
    decltype(auto) withValue(T value, F&& body) const
    {
        auto current = TaskLocalContext::current();
        auto next = current ? std::make_shared<TaskLocalContext::Bindings>(*current)
                            : std::make_shared<TaskLocalContext::Bindings>();
        (*next)[this] = std::make_shared<const std::any>(std::move(value));
        TaskLocalContext::Scope scope(std::move(next));
        return std::forward<F>(body)();
    }
};

} // namespace zephra

/*
 * Gives VigilDefaults a store that lives only in memory: inMemory wraps a JSON object in a class
 * whose reads and writes each hold one mutex, so callers on any thread see whole values.
 */
#include "VigilKit/VigilDefaults.h"

namespace zephra {

namespace {

class InMemoryDefaults final : public VigilDefaults {
public:
    explicit InMemoryDefaults(JSONObject values)
        : m_values(std::move(values))
    {
    }
    std::optional<JSONValue> value(std::string_view key) const override
    {
        std::lock_guard guard(m_lock);
        // The found value is copied into the result while the lock is held, so the caller never
        // refers into the shared object.
        if (auto* found = m_values.find(key))
            return *found;
        return std::nullopt;
    }
    void set(std::string_view key, JSONValue value) override
    {
        std::lock_guard guard(m_lock);
        m_values.set(std::string(key), std::move(value));
    }

private:
    mutable std::mutex m_lock;
    JSONObject m_values;
};

} // namespace

std::shared_ptr<VigilDefaults> VigilDefaults::inMemory(JSONObject initial)
{
    return std::make_shared<InMemoryDefaults>(std::move(initial));
}

} // namespace zephra

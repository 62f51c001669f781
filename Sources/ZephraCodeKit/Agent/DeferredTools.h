#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zephra {

// Which MCP tools the model has loaded, least recently loaded first, and which
// of them the latest request offered in full. Shared by the session engine, its
// agent loops and their ToolSearch tool.
class DeferredTools {
public:
    // The most tools one request offers without deferral.
    static constexpr std::size_t requestLimit = 128;

    // Appends names not yet known, keeping the given order.
    void seed(const std::vector<std::string>& names);
    // Moves each name to the most recent end, except names the latest request
    // offered: those keep their place.
    void load(const std::vector<std::string>& names);
    std::vector<std::string> loadedOrder() const;
    template<typename Names>
    void markOffered(const Names& names)
    {
        std::set<std::string> next(std::begin(names), std::end(names));
        std::lock_guard lock(m_mutex);
        m_offered = std::move(next);
    }
    std::set<std::string> offered() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_order;
    std::set<std::string> m_offered;
};

// A tool is deferrable, an MCP tool, exactly when its name has this prefix.
inline bool isDeferrableToolName(std::string_view name)
{
    return name.starts_with("mcp__");
}

} // namespace zephra

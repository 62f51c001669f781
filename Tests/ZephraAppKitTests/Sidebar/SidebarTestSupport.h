/*
 * Support for the sidebar tests. `RefusingCatalog` passes every session operation to a
 * `StoreSessionCatalog`, except that `remove` throws for any id given to `refuse`.
 * `SidebarFixture` makes project folders with `project` and writes backdated session files with
 * `store`, and only then calls `open`. `open` records the known folders as recent projects, builds
 * an `AppModel` on the refusing catalog, waits for the first sidebar refresh, and wires
 * `SidebarModel` to the overlays and the model. The remaining helpers read results back: the row
 * key and header strings, the stored files and titles, the rows of a block, menus and the toast.
 */
#pragma once

#include "../App/AppModelTestSupport.h"
#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/Design/ZROverlays.h"
#include "ZephraAppKit/Sidebar/SidebarModel.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"

#include <chrono>
#include <mutex>
#include <set>

namespace zephra::testing {

// The store's catalog, refusing to delete the ids it is told to.
class RefusingCatalog final : public SessionCatalog {
public:
    // The fixture passes its `projects()` folder here, so the catalog and every `SessionStore` in
    // the fixture work on the same root.
    explicit RefusingCatalog(std::filesystem::path root)
        : m_store(std::move(root))
    {
    }
    void refuse(const std::string& id)
    {
        // `remove` reads the set under the same lock, so ids can be refused while a removal runs
        // on another thread.
        std::lock_guard lock(m_lock);
        m_refused.insert(id);
    }
    std::vector<SessionSummary> sessions(const std::filesystem::path& project) override { return m_store.sessions(project); }
    void rename(const std::string& id, const std::filesystem::path& project, const std::string& title) override
    {
        m_store.rename(id, project, title);
    }
    void remove(const std::string& id, const std::filesystem::path& project) override
    {
        {
            // The scope releases the lock before the store is touched. A refused id throws before
            // anything is deleted, so its file stays on disk and `stored` still reports it.
            std::lock_guard lock(m_lock);
            if (m_refused.contains(id))
                throw std::runtime_error("O arquivo da sessão está bloqueado.");
        }
        m_store.remove(id, project);
    }
    std::string fork(const std::string& id, const std::filesystem::path& project, const std::string& title) override
    {
        return m_store.fork(id, project, title);
    }

private:
    // Listing, renaming, forking and any removal that is not refused go straight to this store.
    StoreSessionCatalog m_store;
    std::mutex m_lock;
    std::set<std::string> m_refused;
};

// Projects with stored sessions on disk, an app model over them (no engine:
// nothing here starts a session) and a sidebar model on its own overlay
// service.
struct SidebarFixture : AppModelFolders {
    // This reads `home` from the `AppModelFolders` base, which the language constructs before any
    // member.
    std::shared_ptr<RefusingCatalog> catalog = std::make_shared<RefusingCatalog>(projects());
    // Filled by `project()` in the order of creation; `open()` turns the list into the recent
    // projects.
    std::vector<std::filesystem::path> known;
    std::unique_ptr<AppModel> model;
    // The first callback drops the action it is given and returns a no-op, so nothing handed to it
    // ever runs; the second always yields an empty optional.
    ZROverlays overlays { [](double, std::function<void()>) { return std::function<void()>([] {}); },
        [] { return std::optional<int>(); } };
    // It has neither overlays nor a model until `open()` wires them after the first refresh.
    SidebarModel sidebar;

    std::filesystem::path projects() const { return home / ".zephra" / "projects"; }

    // A stored session whose title is `title`, modified `minutesAgo` ago.
    std::string store(const std::filesystem::path& project, const std::string& title, int minutesAgo)
    {
        SessionStore store(projects(), project);
        auto id = store.create();
        store.append({ Message::user(title) }, id);
        // The file is backdated by `minutesAgo` plus one extra hour. For example, 5 gives now
        // minus 65 minutes, so a larger `minutesAgo` is always older and every stored session is
        // older than anything written during the test.
        std::filesystem::last_write_time(store.fileURL(id),
            std::filesystem::file_time_type::clock::now() - std::chrono::minutes(minutesAgo) - std::chrono::hours(1));
        return id;
    }

    std::filesystem::path project(const std::string& name)
    {
        auto path = folder(name);
        // Only folders made here are written to the recent projects by `open()`.
        known.push_back(path);
        return path;
    }

    bool stored(const std::filesystem::path& project, const std::string& id) const
    {
        // This checks the session file itself, not the model, so a refused removal leaves it true.
        return std::filesystem::exists(SessionStore(projects(), project).fileURL(id));
    }

    std::optional<std::string> storedTitle(const std::filesystem::path& project, const std::string& id) const
    {
        // The list is read from disk on each call; an id with no file, such as one just removed,
        // gives nullopt.
        for (const auto& summary : SessionStore(projects(), project).list()) {
            if (summary.id == id)
                return summary.title;
        }
        return std::nullopt;
    }

    // Opens the model over the projects made so far and reads them all.
    void open()
    {
        std::vector<JSONValue> paths;
        for (const auto& path : known)
            paths.emplace_back(ProjectPath::stored(ProjectPath::standardised(path)));
        // This is written before the model is created and refreshed, so projects added with
        // `project()` after `open()` are not listed.
        defaults->set("recentProjects", JSONValue(JSONValue::Array(paths)));
        auto made = dependencies();
        // Swapping in the refusing catalog makes the model's deletions go through `refuse`'s list.
        made.catalog = catalog;
        model = std::make_unique<AppModel>(made);
        // `complete` waits for the refresh to call `done`. If it fails, ASSERT_TRUE returns from
        // `open()` early and leaves the sidebar unwired.
        ASSERT_TRUE(complete([&](auto done) { model->refreshSidebar(std::nullopt, done); }));
        sidebar.setOverlays(&overlays);
        sidebar.setAppModel(model.get());
    }

    std::string key(const std::filesystem::path& project, const std::string& id) const
    {
        // The key is "project:", the standardised folder, "|" and the id; the same folder written
        // with or without a trailing slash gives the same key.
        return "project:" + ProjectPath::standardised(project) + "|" + id;
    }

    std::string header(const std::filesystem::path& project) const
    {
        // This is the key without the "|id" part, naming the project's group header row.
        return "project:" + ProjectPath::standardised(project);
    }

    // Session ids of the rows of one block, in order.
    std::vector<std::string> rowsOf(const std::string& block) const
    {
        std::vector<std::string> ids;
        // Only session rows of the block are kept, in sidebar order; headers and other kinds are
        // skipped.
        for (const auto& row : sidebar.rows()->rows()) {
            if (row.group == block && row.kind == SidebarRow::Kind::session)
                ids.push_back(row.sessionID);
        }
        return ids;
    }

    ZROverlays::MenuEntries projectMenu(const std::filesystem::path& project)
    {
        // The group is looked up by its header key, and its menu is built as the sidebar would
        // show it.
        return sidebar.projectMenu(*sidebar.projectGroup(header(project)));
    }

    // An empty string means no toast is showing.
    std::string toast() const { return overlays.toast() ? overlays.toast()->text : std::string(); }
};

// The item of a menu with this title, looking into submenus too.
inline const ZROverlays::MenuItem* menuItem(const ZROverlays::MenuEntries& entries, const std::string& title)
{
    for (const auto& entry : entries) {
        // Null entries, which `menuTitles` shows as "—", have no title and are skipped.
        if (!entry)
            continue;
        if (entry->title == title)
            return &*entry;
        // The search is depth first: an item's submenu is searched before its later siblings, so
        // the first match in that order wins.
        if (entry->children) {
            if (const auto* found = menuItem(*entry->children, title))
                return found;
        }
    }
    return nullptr;
}

inline std::vector<std::string> menuTitles(const ZROverlays::MenuEntries& entries)
{
    std::vector<std::string> titles;
    for (const auto& entry : entries)
        titles.push_back(entry ? entry->title : "—");
    return titles;
}

} // namespace zephra::testing

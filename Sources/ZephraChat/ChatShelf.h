/*
 * Declares the sidebar arrangement object: five pieces of state, each with a read accessor, a
 * change signal and a stored preference key. Mutators update one key at a time (createSection and
 * deleteSection touch two), and layout derives the sidebar view from this state plus a chat list.
 */
#pragma once

#include "ZephraChat/ChatShelfLayout.h"

#include <QObject>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zephra {

class PreferencesStore;

// The user's arrangement of the chat sidebar: pins, unread marks, archive,
// named sections and folded sections, written to the preferences at every
// change. Main thread only.
class ChatShelf final : public QObject {
    Q_OBJECT
public:
    // Reads all five stored keys at once; the preferences store must not be null.
    explicit ChatShelf(std::shared_ptr<PreferencesStore> defaults);

    const std::set<std::string>& pinned() const { return m_pinned; }
    const std::set<std::string>& unread() const { return m_unread; }
    const std::set<std::string>& archived() const { return m_archived; }
    const std::vector<ChatSection>& sections() const { return m_sections; }
    const std::set<std::string>& collapsed() const { return m_collapsed; }

    bool isPinned(const std::string& id) const { return m_pinned.contains(id); }
    bool isUnread(const std::string& id) const { return m_unread.contains(id); }
    bool isArchived(const std::string& id) const { return m_archived.contains(id); }
    // nullopt when the chat is in no section.
    std::optional<std::string> section(const std::string& chatID) const;

    void togglePinned(const std::string& id);
    void setUnread(const std::string& id, bool unread);
    void setArchived(const std::vector<std::string>& ids, bool archived);
    // Returns the new section's id. When moving is given, that chat is moved into the new section
    // after it is stored.
    std::string createSection(const std::string& name, const std::optional<std::string>& moving = std::nullopt);
    // Takes the chat out of any other section first, so a chat sits in at most one section after
    // this call.
    void move(const std::string& chatID, const std::string& sectionID);
    void removeFromSection(const std::string& chatID);
    void renameSection(const std::string& sectionID, const std::string& name);
    void deleteSection(const std::string& sectionID);
    void toggleCollapsed(const std::string& sectionID);
    void setAllCollapsed(bool collapsed);
    void forget(const std::vector<std::string>& ids);

    // Pure view: reads the state and never changes it. A blank query gives the unsearched,
    // fold-aware layout.
    ChatShelfLayout layout(const std::vector<ChatSummary>& chats, const std::string& query) const;

    static std::vector<ChatSection> decodeSections(const std::string& json); // throws on any bad shape

signals:
    void pinnedChanged();
    void unreadChanged();
    void archivedChanged();
    void sectionsChanged();
    void collapsedChanged();

private:
    // Its order indexes keyNames in the source, so new keys must be appended in both places
    // together.
    enum class Key { pinned, unread, archived, sections, collapsed };
    void write(Key key);
    void changed(Key key);

    std::shared_ptr<PreferencesStore> m_defaults;
    std::set<std::string> m_pinned;
    std::set<std::string> m_unread;
    std::set<std::string> m_archived;
    // Vector order is the sidebar's section order; new sections are appended.
    std::vector<ChatSection> m_sections;
    std::set<std::string> m_collapsed;
};

} // namespace zephra

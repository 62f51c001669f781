/*
 * Keeps the chat sidebar's arrangement (pinned, unread and archived chat ids, user sections, and
 * which sections are folded) in memory and mirrors it into a PreferencesStore. The constructor
 * reads every stored key once. After that, each mutator edits memory, emits the matching signal
 * through changed, and stores that single key through write, which swallows store errors so memory
 * can run ahead of the store. Id sets are stored as JSON arrays, while sections are stored as one
 * JSON text that decodeSections reads back. layout joins this state with a chat list and a search
 * text to build the sidebar's sections, recent list and archive.
 */
#include "ZephraChat/ChatShelf.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zephra {

namespace {

// write indexes this table by the Key enum's value, so its order must stay pinned, unread,
// archived, sections, collapsed, matching the enum's declaration. The constructor spells the same
// names again as literals.
constexpr const char* keyNames[] = { "chatPinned", "chatUnread", "chatArchived", "chatSections", "chatCollapsedSections" };

// A missing key yields an empty set, so a fresh store starts with nothing pinned, unread, archived
// or collapsed. Duplicate stored ids collapse into one entry.
std::set<std::string> readSet(const PreferencesStore& defaults, const char* key)
{
    auto strings = defaults.strings(key);
    return strings ? std::set<std::string>(strings->begin(), strings->end()) : std::set<std::string> {};
}

// Turns an id set into the JSON array form that readSet reads back as strings.
JSONValue listOf(const std::set<std::string>& set)
{
    // std::set orders by bytes, which for UTF-8 is code point order.
    JSONValue::Array array;
    for (const auto& id : set)
        array.emplace_back(id);
    return JSONValue(std::move(array));
}

// Each section becomes an object with "id", "name" and "chats" keys, the exact shape
// decodeSections demands. The whole array is serialized to one text rather than stored as a
// structured value.
std::string encodeSections(const std::vector<ChatSection>& sections)
{
    JSONValue::Array array;
    for (const auto& section : sections) {
        JSONValue::Array chats;
        for (const auto& id : section.chats)
            chats.emplace_back(id);
        array.push_back(JSONValue::object({ { "id", section.id }, { "name", section.name }, { "chats", JSONValue(std::move(chats)) } }));
    }
    return JSONValue(std::move(array)).serialized();
}

std::string trimmed(const std::string& text)
{
    return std::string(text::trimmingWhitespaceAndNewlines(text));
}

} // namespace

// Strict, all-or-nothing decode: any element missing one of the three keys, or holding a
// non-string id or name, or a non-array or non-string chat, throws and nothing is returned. For
// example, [{"id":"a","name":"Work","chats":["c1"]}] yields one section "a" holding c1, but
// changing "c1" to 5 throws. Duplicate ids and chats are kept as given.
std::vector<ChatSection> ChatShelf::decodeSections(const std::string& json)
{
    const JSONValue value = JSONValue::parse(json);
    const JSONValue::Array* array = value.asArray();
    if (!array)
        throw JSONError("the sections are not an array");
    std::vector<ChatSection> sections;
    for (const auto& element : *array) {
        const JSONValue* id = element.find("id");
        const JSONValue* name = element.find("name");
        const JSONValue* chats = element.find("chats");
        if (!id || !id->asString() || !name || !name->asString() || !chats || !chats->asArray())
            throw JSONError("a section lacks a key or has one of another type");
        ChatSection section { *id->asString(), *name->asString(), {} };
        for (const auto& chat : *chats->asArray()) {
            if (!chat.asString())
                throw JSONError("a section's chat is not a text");
            section.chats.push_back(*chat.asString());
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

ChatShelf::ChatShelf(std::shared_ptr<PreferencesStore> defaults)
    : m_defaults(std::move(defaults))
{
    // m_defaults is dereferenced without a check, so the shared pointer passed in must not be
    // null.
    m_pinned = readSet(*m_defaults, "chatPinned");
    m_unread = readSet(*m_defaults, "chatUnread");
    m_archived = readSet(*m_defaults, "chatArchived");
    // Kept as the JSON text of the sections (the "data" of the stored form).
    if (auto text = m_defaults->string("chatSections")) {
        // A stored text that fails to decode is ignored, leaving no sections rather than failing
        // construction. The stored text itself is replaced at the next sections write.
        try {
            m_sections = decodeSections(*text);
        } catch (const std::exception&) {
        }
    }
    m_collapsed = readSet(*m_defaults, "chatCollapsedSections");
}

// Maps each key to its Qt signal. Callers call it before write, so listeners see the memory state
// even if storing fails.
void ChatShelf::changed(Key key)
{
    switch (key) {
    case Key::pinned:
        emit pinnedChanged();
        break;
    case Key::unread:
        emit unreadChanged();
        break;
    case Key::archived:
        emit archivedChanged();
        break;
    case Key::sections:
        emit sectionsChanged();
        break;
    case Key::collapsed:
        emit collapsedChanged();
        break;
    }
}

// Stores only the one key given. For sections, a JSONError while encoding removes the stored key
// instead of leaving stale text. Any other exception is dropped, so callers never see a failure
// and memory keeps the change.
void ChatShelf::write(Key key)
{
    const char* name = keyNames[static_cast<int>(key)];
    try {
        switch (key) {
        case Key::pinned:
            return m_defaults->set(name, listOf(m_pinned));
        case Key::unread:
            return m_defaults->set(name, listOf(m_unread));
        case Key::archived:
            return m_defaults->set(name, listOf(m_archived));
        case Key::collapsed:
            return m_defaults->set(name, listOf(m_collapsed));
        case Key::sections:
            try {
                return m_defaults->set(name, encodeSections(m_sections));
            } catch (const JSONError&) {
                return m_defaults->remove(name);
            }
        }
    } catch (const std::exception&) {
        // The shelf reports no errors; memory keeps the change.
    }
}

// Returns the id of the first section, in display order, whose chat list holds chatID, or nullopt
// when the chat is unfiled.
std::optional<std::string> ChatShelf::section(const std::string& chatID) const
{
    for (const auto& section : m_sections) {
        if (std::find(section.chats.begin(), section.chats.end(), chatID) != section.chats.end())
            return section.id;
    }
    return std::nullopt;
}

void ChatShelf::togglePinned(const std::string& id)
{
    // erase returns 0 when the id was absent, so a miss means the chat was not pinned and is
    // inserted instead.
    if (!m_pinned.erase(id))
        m_pinned.insert(id);
    changed(Key::pinned);
    write(Key::pinned);
}

void ChatShelf::setUnread(const std::string& id, bool unread)
{
    // Already in the wanted state: no signal and no write.
    if (unread == m_unread.contains(id))
        return;
    if (unread)
        m_unread.insert(id);
    else
        m_unread.erase(id);
    changed(Key::unread);
    write(Key::unread);
}

void ChatShelf::setArchived(const std::vector<std::string>& ids, bool archived)
{
    // The copy lets one signal cover the whole batch, and only if some id actually changed state.
    // The key is written either way.
    const auto before = m_archived;
    for (const auto& id : ids) {
        if (archived)
            m_archived.insert(id);
        else
            m_archived.erase(id);
    }
    if (before != m_archived)
        changed(Key::archived);
    write(Key::archived);
}

std::string ChatShelf::createSection(const std::string& name, const std::optional<std::string>& moving)
{
    std::string clean = trimmed(name);
    // A blank or whitespace-only name falls back to a default title rather than creating a
    // nameless section.
    if (clean.empty())
        clean = "Nova seção";
    const std::string id = UUID::random().lowerText();
    // New sections go to the end of the list, which is also their display order in layout.
    m_sections.push_back({ id, clean, {} });
    changed(Key::sections);
    write(Key::sections);
    // The section is created, signalled and stored first, so the move finds it. Listeners
    // therefore get two sectionsChanged signals when a chat is moved in.
    if (moving)
        move(*moving, id);
    return id;
}

void ChatShelf::move(const std::string& chatID, const std::string& sectionID)
{
    // Removing the chat from every section first keeps it in at most one section after a move. If
    // sectionID matches no section, the chat ends up in none.
    for (auto& section : m_sections)
        std::erase(section.chats, chatID);
    for (auto& section : m_sections) {
        if (section.id == sectionID) {
            section.chats.push_back(chatID);
            break;
        }
    }
    changed(Key::sections);
    write(Key::sections);
}

void ChatShelf::removeFromSection(const std::string& chatID)
{
    // Copies the sections only to tell whether the chat was filed anywhere, so an unfiled chat
    // emits no signal.
    const auto before = m_sections;
    for (auto& section : m_sections)
        std::erase(section.chats, chatID);
    if (before != m_sections)
        changed(Key::sections);
    write(Key::sections);
}

void ChatShelf::renameSection(const std::string& sectionID, const std::string& name)
{
    const std::string clean = trimmed(name);
    // A blank name is ignored, and so is an unknown section id; a rename to the same name emits
    // nothing.
    if (clean.empty())
        return;
    for (auto& section : m_sections) {
        if (section.id == sectionID) {
            if (section.name != clean) {
                section.name = clean;
                changed(Key::sections);
            }
            break;
        }
    }
    write(Key::sections);
}

void ChatShelf::deleteSection(const std::string& sectionID)
{
    // Chats that were filed in the deleted section become unfiled, so layout lists them under
    // recent again.
    if (std::erase_if(m_sections, [&](const ChatSection& s) { return s.id == sectionID; }))
        changed(Key::sections);
    write(Key::sections);
    // Also drops the section's folded mark, so a stale id does not stay in the collapsed set.
    if (m_collapsed.erase(sectionID))
        changed(Key::collapsed);
    write(Key::collapsed);
}

void ChatShelf::toggleCollapsed(const std::string& sectionID)
{
    if (!m_collapsed.erase(sectionID))
        m_collapsed.insert(sectionID);
    changed(Key::collapsed);
    write(Key::collapsed);
}

// true folds every current section by id; false clears the set. The signal fires only when the
// resulting set differs.
void ChatShelf::setAllCollapsed(bool collapsed)
{
    std::set<std::string> next;
    if (collapsed) {
        for (const auto& section : m_sections)
            next.insert(section.id);
    }
    if (next != m_collapsed) {
        m_collapsed = std::move(next);
        changed(Key::collapsed);
    }
    write(Key::collapsed);
}

// Drops the given chat ids from every set and every section, emitting a signal per key that
// changed and writing all four keys. The collapsed set is left alone because it holds section ids.
void ChatShelf::forget(const std::vector<std::string>& ids)
{
    const std::set<std::string> gone(ids.begin(), ids.end());
    auto without = [&](std::set<std::string>& set, Key key) {
        if (std::erase_if(set, [&](const std::string& id) { return gone.contains(id); }))
            changed(key);
        write(key);
    };
    without(m_pinned, Key::pinned);
    without(m_unread, Key::unread);
    without(m_archived, Key::archived);
    bool sectionsChanged = false;
    for (auto& section : m_sections)
        sectionsChanged |= std::erase_if(section.chats, [&](const std::string& id) { return gone.contains(id); }) > 0;
    if (sectionsChanged)
        changed(Key::sections);
    write(Key::sections);
}

// A blank or whitespace-only query means no search.
ChatShelfLayout ChatShelf::layout(const std::vector<ChatSummary>& chats, const std::string& query) const
{
    const std::string search = trimmed(query);
    // An empty search matches everything; otherwise the match is a case- and accent-insensitive
    // substring test.
    auto matches = [&](const std::string& text) { return search.empty() || text::containsIgnoringCaseAndAccents(text, search); };
    // The stable sort keeps ties in their incoming order, so chats with equal updatedAt stay in
    // section or list order.
    auto newestFirst = [](std::vector<ChatSummary>& list) {
        std::stable_sort(list.begin(), list.end(), [](const ChatSummary& a, const ChatSummary& b) { return a.updatedAt > b.updatedAt; });
    };
    std::unordered_map<std::string, const ChatSummary*> byID;
    // emplace keeps the first summary when chats holds the same id twice.
    for (const auto& chat : chats)
        byID.emplace(chat.id, &chat);
    std::unordered_set<std::string> filed;
    // The ids filed in any section; these never appear in recent, even when their section is
    // hidden by the search.
    for (const auto& section : m_sections)
        filed.insert(section.chats.begin(), section.chats.end());

    ChatShelfLayout result;
    for (const auto& section : m_sections) {
        std::vector<ChatSummary> members;
        for (const auto& id : section.chats) {
            auto found = byID.find(id);
            // Ids a section lists but the chat list lacks are skipped, and so are archived chats,
            // which show only in the archive.
            if (found != byID.end() && !m_archived.contains(id))
                members.push_back(*found->second);
        }
        newestFirst(members);
        // Without a search, a folded section keeps its full chats list (for counts) but gets an
        // empty visible list. While searching, sections are shown unfolded.
        if (search.empty()) {
            const bool folded = m_collapsed.contains(section.id);
            result.sections.push_back({ section, members, folded ? std::vector<ChatSummary> {} : members, folded });
        } else if (matches(section.name)) {
            result.sections.push_back({ section, members, members, false });
        } else {
            std::vector<ChatSummary> found;
            for (const auto& member : members) {
                if (matches(member.title))
                    found.push_back(member);
            }
            if (!found.empty())
                result.sections.push_back({ section, found, found, false });
        }
    }
    std::vector<ChatSummary> candidates;
    for (const auto& chat : chats) {
        if (matches(chat.title))
            candidates.push_back(chat);
    }
    newestFirst(candidates);
    std::vector<ChatSummary> others;
    for (const auto& chat : candidates) {
        // Archived chats go to the archive whether or not they are filed. Unarchived unfiled chats
        // go to recent, pinned ones first; each group stays newest first. For example, pinned A at
        // time 5, unpinned B at 9 and filed C at 7 give recent [A, B], with C only in its section.
        if (m_archived.contains(chat.id)) {
            result.archived.push_back(chat);
        } else if (!filed.contains(chat.id)) {
            (m_pinned.contains(chat.id) ? result.recent : others).push_back(chat);
        }
    }
    result.recent.insert(result.recent.end(), others.begin(), others.end());
    return result;
}

} // namespace zephra

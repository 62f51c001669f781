/*
 * Keeps the attachment rows of the message being written, each reading, ready or refused, keyed by
 * a random id. add() appends a reading row per path and reads the file on a task of m_reads,
 * posting the result back to the object's thread, where it replaces the row only if that id is
 * still listed. take() hands out the ready files and empties the list; putBack() restores files as
 * ready rows. Setters signal only on a real change.
 */
#include "ZephraChat/ChatAttachmentList.h"

#include "ZephraQtSupport/QueuedCall.h"

namespace zephra {

std::string ChatAttachmentList::Item::label() const
{
    // A ready row shows its name with "pronto", a refused one its name and refusal message, and a
    // reading row only "lendo…", without the name.
    if (std::holds_alternative<ChatAttachmentFile>(state))
        return name + " pronto";
    if (const auto* refusal = std::get_if<ChatAttachmentRefusal>(&state))
        return name + ": " + std::string(message(*refusal));
    return "lendo…";
}

ChatAttachmentList::ChatAttachmentList() = default;

ChatAttachmentList::~ChatAttachmentList()
{
    m_reads.requestStop();
}

void ChatAttachmentList::setItems(std::vector<Item> items)
{
    if (items == m_items)
        return;
    m_items = std::move(items);
    emit itemsChanged();
}

void ChatAttachmentList::setNotice(std::optional<std::string> notice)
{
    if (notice == m_notice)
        return;
    m_notice = std::move(notice);
    emit noticeChanged();
}

bool ChatAttachmentList::isReading() const
{
    return std::any_of(m_items.begin(), m_items.end(), [](const Item& item) { return std::holds_alternative<Reading>(item.state); });
}

std::vector<ChatAttachmentFile> ChatAttachmentList::ready() const
{
    std::vector<ChatAttachmentFile> files;
    for (const auto& item : m_items) {
        if (const auto* file = std::get_if<ChatAttachmentFile>(&item.state))
            files.push_back(*file);
    }
    return files;
}

void ChatAttachmentList::add(const std::vector<std::filesystem::path>& urls)
{
    // A new batch first clears any earlier limit notice.
    setNotice(std::nullopt);
    for (const auto& url : urls) {
        // Counts reading and ready rows but not refused ones, so refusals do not use up maxFiles;
        // the count is redone for each path. E.g. with 3 ready and 1 refused, one more path is
        // accepted, the next sets the notice, and any paths after it are dropped.
        const auto counted = std::count_if(m_items.begin(), m_items.end(),
            [](const Item& item) { return !std::holds_alternative<ChatAttachmentRefusal>(item.state); });
        if (static_cast<std::size_t>(counted) >= maxFiles) {
            setNotice(std::string(limitNotice));
            return;
        }
        const Item item { UUID::random(), url.filename().string(), Reading {} };
        auto items = m_items;
        items.push_back(item);
        setItems(std::move(items));
        // The task copies the path and id, never the row, because m_items can change before the
        // read ends.
        m_reads.spawn([this, url, id = item.id] {
            auto result = ChatAttachmentReader::read(url);
            postQueued(this, [this, id, result = std::move(result)] {
                auto items = m_items;
                auto found = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.id == id; });
                if (found == items.end())
                    return; // removed or taken meanwhile
                if (const auto* file = std::get_if<ChatAttachmentFile>(&result))
                    found->state = *file;
                else
                    found->state = std::get<ChatAttachmentRefusal>(result);
                setItems(std::move(items));
            });
        });
    }
}

void ChatAttachmentList::remove(const UUID& id)
{
    auto items = m_items;
    std::erase_if(items, [&](const Item& item) { return item.id == id; });
    setItems(std::move(items));
    setNotice(std::nullopt);
}

std::vector<ChatAttachmentFile> ChatAttachmentList::take()
{
    auto files = ready();
    setItems({});
    setNotice(std::nullopt);
    return files;
}

void ChatAttachmentList::putBack(const std::vector<ChatAttachmentFile>& files)
{
    std::vector<Item> items;
    for (const auto& file : files)
        items.push_back({ UUID::random(), file.name, file });
    setItems(std::move(items));
    setNotice(std::nullopt);
}

} // namespace zephra

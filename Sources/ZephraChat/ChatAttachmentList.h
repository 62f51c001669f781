#pragma once

#include "ZephraChat/ChatAttachmentReader.h"
#include "ZephraModelKit/Support/TaskScope.h"
#include "ZephraModelKit/Support/UUID.h"

#include <QObject>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zephra {

// The attached files of the message being written. Reads run on threads of
// the list and land back on the main thread; main thread only otherwise.
class ChatAttachmentList final : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t maxFiles = 4;
    static constexpr std::string_view limitNotice = "Cabem até 4 arquivos por mensagem.";

    struct Reading {
        bool operator==(const Reading&) const = default;
    };
    using State = std::variant<ChatAttachmentFile, ChatAttachmentRefusal, Reading>;
    struct Item {
        UUID id;
        std::string name;
        State state;
        std::string label() const;
        bool operator==(const Item&) const = default;
    };

    ChatAttachmentList();
    ~ChatAttachmentList() override;

    const std::vector<Item>& items() const { return m_items; }
    const std::optional<std::string>& notice() const { return m_notice; }
    bool isReading() const;
    std::vector<ChatAttachmentFile> ready() const;

    void add(const std::vector<std::filesystem::path>& urls);
    void remove(const UUID& id);
    std::vector<ChatAttachmentFile> take();
    void putBack(const std::vector<ChatAttachmentFile>& files);

signals:
    void itemsChanged();
    void noticeChanged();

private:
    void setItems(std::vector<Item> items);
    void setNotice(std::optional<std::string> notice);

    std::vector<Item> m_items;
    std::optional<std::string> m_notice;
    TaskScope m_reads; // last: joins the reads before the list goes
};

} // namespace zephra

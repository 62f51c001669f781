#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zephra {

class ChatConversation;
class ChatStore;

// The application-wide hand-off point of chat mode: the signed-in user's
// chat store (none until chat is set up for the account, and again none
// after sign-out), a conversation chat mode is asked to show (taken once),
// the id of the conversation chat mode shows, and a callback for every
// conversation it opens. Made once by the application object. GUI thread.
class ChatHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasStore READ hasStore NOTIFY storeChanged)
    Q_PROPERTY(QString openID READ openIDText NOTIFY openIDChanged)

public:
    explicit ChatHolder(QObject* parent = nullptr);
    ~ChatHolder() override;

    const std::shared_ptr<ChatStore>& store() const { return m_store; }
    void setStore(std::shared_ptr<ChatStore> store);
    bool hasStore() const { return m_store != nullptr; }

    const std::shared_ptr<ChatConversation>& requested() const { return m_requested; }
    void setRequested(std::shared_ptr<ChatConversation> conversation);
    // Chat mode takes the requested conversation, which clears it.
    std::shared_ptr<ChatConversation> takeRequested();

    const std::optional<std::string>& openID() const { return m_openID; }

    // Asks chat mode to show this chat: the live conversation when the store
    // has one, else the listed chat opened; an unknown id changes nothing.
    void show(const std::string& id);
    // Chat mode now shows this conversation (none: no conversation).
    void opened(const std::shared_ptr<ChatConversation>& conversation);

    // Every conversation chat mode opens.
    std::function<void(const std::shared_ptr<ChatConversation>&)> onOpen;

signals:
    void storeChanged();
    void requestedChanged();
    void openIDChanged();

private:
    QString openIDText() const { return m_openID ? QString::fromStdString(*m_openID) : QString(); }

    std::shared_ptr<ChatStore> m_store;
    std::shared_ptr<ChatConversation> m_requested;
    std::optional<std::string> m_openID;
};

} // namespace zephra

#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace zephra {

// One app process per user. The first process listens on a local socket in
// the user's private runtime folder; a later one hands its folder (or just
// "come forward") to it and exits. Only peers of the same user are heard.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        primary,    // this process listens: it is the app
        handedOver, // the running app took the request: exit
        failed,     // neither: run on alone without listening
    };

    // Longest request a peer may send, in bytes.
    static constexpr qsizetype requestLimit = 64 * 1024;

    // "$XDG_RUNTIME_DIR/zephra-one.socket" when that folder is usable, else
    // "zephra-one.socket" in a private folder "/tmp/zephra-one-<uid>".
    static std::optional<std::filesystem::path> defaultSocketPath();

    explicit SingleInstance(std::filesystem::path socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Blocks up to a few seconds when another process listens. `folder` must
    // be absolute; none only brings the running app forward.
    Role claim(const std::optional<std::filesystem::path>& folder);

signals:
    // From a later process: open this folder, or (none) come forward.
    void requested(std::optional<std::filesystem::path> folder);

private:
    bool handOver(const std::optional<std::filesystem::path>& folder);
    bool listen();
    void accept();
    void read(QLocalSocket* socket);

    std::filesystem::path m_path;
    std::unique_ptr<QLocalServer> m_server;
};

} // namespace zephra

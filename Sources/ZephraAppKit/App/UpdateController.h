#pragma once

#include "ZephraAppKit/App/UpdateFeed.h"
#include "ZephraModelKit/Support/URL.h"

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace zephra {

class TaskScope;

// The app's own small updater: reads the https feed, and when it offers a
// newer release downloads the archive over https and hands it to the
// installer only once its Ed25519 signature verifies against the build's
// public key. Checks once when started, and again on the user's request.
// Work runs on its own thread; state comes back to the GUI thread.
class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY statusChanged)

public:
    enum class Status { idle, checking, upToDate, downloading, installed, failed };

    // GETs the address (https only) and returns at most `limit` bytes of a
    // 200 body; throws otherwise. Replaceable in tests.
    using Fetch = std::function<std::string(const URL& address, std::size_t limit, std::stop_token)>;
    // Installs a verified archive; throws on failure.
    using Install = std::function<void(const std::filesystem::path& archive, const UpdateFeed& release)>;

    struct Dependencies {
        URL feed;
        std::string publicKey; // the build's key entry: base64 of the raw 32 bytes
        std::string currentVersion;
        std::filesystem::path downloads; // where archives are written before the check
        Fetch fetch; // absent: the shared HTTP client, no redirects
        Install install; // absent: the archive is kept, ready, in `downloads`
    };

    explicit UpdateController(Dependencies dependencies, QObject* parent = nullptr);
    ~UpdateController() override;

    // The updater starts at once: one check in the background.
    void startUpdater();
    // The menu's "Verificar atualizações…": a check the user asked for.
    Q_INVOKABLE void checkForUpdates();

    Status status() const { return m_status; }
    // Why the last check failed, for the user; empty otherwise.
    const std::string& failure() const { return m_failure; }
    bool busy() const { return m_status == Status::checking || m_status == Status::downloading; }
    QString statusText() const;

    // The whole check on the calling thread, for the worker and for tests:
    // the status it ends in. `progress` hears `downloading`.
    struct Outcome {
        Status status = Status::idle;
        std::string failure;
    };
    static Outcome check(const Dependencies& dependencies, std::stop_token token,
        const std::function<void(Status)>& progress = {});

signals:
    void statusChanged();

private:
    void setStatus(Status status, std::string failure = {});

    Dependencies m_dependencies;
    Status m_status = Status::idle;
    std::string m_failure;
    std::unique_ptr<TaskScope> m_scope; // last: joined before the rest goes
};

} // namespace zephra

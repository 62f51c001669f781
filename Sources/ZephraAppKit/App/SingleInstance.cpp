/*
 * Keeps one app process per user with a local socket guarded by a lock file beside it. `claim`
 * takes the lock, tries to hand the folder to a listener already there, and otherwise becomes the
 * listener itself. The exchange is one JSON line, `{"open": path}` or `{}`, answered by "ok". The
 * listening side drains new connections in `accept`, refuses peers of another user, reads one line
 * through `read`, and emits `requested`.
 */
#include "ZephraAppKit/App/SingleInstance.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraModelKit/JSONValue.h"
#include "ZephraModelKit/JSONWriter.h"
#include "ZephraModelKit/Support/FileDescriptor.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zephra {

namespace {

namespace fs = std::filesystem;

constexpr int waitMilliseconds = 3000;
constexpr const char* socketName = "zephra-one.socket";

// A folder only this user can enter, never through a symbolic link.
bool isPrivateFolder(const fs::path& folder)
{
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    // `lstat` does not follow links, so a link to a folder fails `S_ISDIR`; `077` demands that
    // group and others have no permission bits at all.
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

std::string requestLine(const std::optional<fs::path>& folder)
{
    JSONWriter writer;
    writer.beginObject();
    if (folder)
        writer.key("open").string(ProjectPath::stored(folder->string()));
    writer.endObject();
    return writer.text() + "\n";
}

std::optional<fs::path> requestedFolder(const QByteArray& line)
{
    try {
        // Any parse failure lands in the catch below, so a malformed line still arrives as "come
        // forward".
        auto value = JSONValue::parse(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
        auto open = value["open"];
        auto text = open ? open->stringValue() : std::nullopt;
        auto path = text ? ProjectPath::fromStored(*text) : std::nullopt;
        // Relative paths are refused: the folder is dropped and only the bring-forward remains.
        if (path && fs::path(*path).is_absolute())
            return fs::path(*path);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool samePeerUser(QLocalSocket& socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    auto descriptor = static_cast<int>(socket.socketDescriptor());
    // The kernel reports the connecting process's credentials; failure to read them counts as a
    // stranger.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

std::optional<fs::path> SingleInstance::defaultSocketPath()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && fs::path(runtime).is_absolute()
        && isPrivateFolder(runtime))
        return fs::path(runtime) / socketName;
    // The mkdir result is not checked because the folder may already exist; `isPrivateFolder`
    // decides either way, refusing a folder another user made first.
    fs::path folder = "/tmp/zephra-one-" + std::to_string(::getuid());
    ::mkdir(folder.c_str(), 0700);
    if (!isPrivateFolder(folder))
        return std::nullopt;
    return folder / socketName;
}

SingleInstance::SingleInstance(fs::path socketPath, QObject* parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::claim(const std::optional<fs::path>& folder)
{
    // Two processes starting at once must not both decide to listen: the
    // check and the listen happen under a lock beside the socket.
    auto lockPath = m_path.string() + ".lock";
    // `O_NOFOLLOW` refuses a link planted at the lock path. The lock is held for the rest of
    // `claim`, across both the hand-over attempt and the listen.
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0)
        return Role::failed;
    if (handOver(folder))
        return Role::handedOver;
    return listen() ? Role::primary : Role::failed;
}

bool SingleInstance::handOver(const std::optional<fs::path>& folder)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(m_path.string()));
    // With no listener the connect fails quickly; a stuck one costs at most 3000 ms per wait.
    if (!socket.waitForConnected(waitMilliseconds))
        return false;
    auto line = requestLine(folder);
    socket.write(line.data(), static_cast<qint64>(line.size()));
    if (!socket.waitForBytesWritten(waitMilliseconds))
        return false;
    // The running app answers once it has taken the request.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(waitMilliseconds))
            return false;
    }
    // Any answer other than "ok", or none, means the hand-over failed, and `claim` goes on to
    // listen.
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstance::listen()
{
    // Nobody answered: a socket file left by an ended process is stale.
    QLocalServer::removeServer(QString::fromStdString(m_path.string()));
    m_server = std::make_unique<QLocalServer>();
    // The socket file is made accessible to this user only, on top of the peer check in `accept`.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(QString::fromStdString(m_path.string()))) {
        m_server.reset();
        return false;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] { accept(); });
    return true;
}

void SingleInstance::accept()
{
    // Drains every queued connection, since one signal may stand for several.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!samePeerUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Read at once as well, because the request may already be buffered before the signal is
        // connected.
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        read(socket);
    }
}

void SingleInstance::read(QLocalSocket* socket)
{
    if (!socket->canReadLine()) {
        // Without a full line, keep waiting for more data unless more than `requestLimit` bytes
        // have piled up.
        if (socket->bytesAvailable() > requestLimit)
            socket->abort();
        return;
    }
    // The reply goes out before the signal, so the other process can exit while this one opens the
    // folder.
    auto line = socket->readLine(requestLimit);
    socket->write("ok\n");
    socket->flush();
    socket->disconnectFromServer();
    emit requested(requestedFolder(line.trimmed()));
}

} // namespace zephra

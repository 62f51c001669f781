/*
 * Hands local folders and web addresses to outside programs through the injected launcher,
 * checking each before anything is started.
 */
#include "ZephraOne/Bridge/DesktopActions.h"

#include "ZephraModelKit/Support/URL.h"

#include <QFile>
#include <QFileInfo>

namespace zephra {

DesktopActions::DesktopActions(HostTools::Launcher launcher, QObject* parent)
    : QObject(parent)
    , m_launcher(std::move(launcher))
{
}

bool DesktopActions::revealFolder(const QUrl& folder) const
{
    if (!folder.isLocalFile())
        return false;
    QString path = folder.toLocalFile();
    // An absolute path never reads as an option of the opener.
    if (!path.startsWith('/') || !QFileInfo(path).isDir())
        return false;
    // encodeName gives the bytes in the file system's encoding, so names outside ASCII reach the
    // opener as they are stored on disk.
    QByteArray bytes = QFile::encodeName(path);
    m_launcher("xdg-open", { std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())) });
    return true;
}

bool DesktopActions::openLink(const QString& address) const
{
    auto url = URL::parse(address.toStdString());
    // False when the address does not parse or when openInBrowser returns false.
    return url && HostTools::openInBrowser(*url, m_launcher);
}

} // namespace zephra

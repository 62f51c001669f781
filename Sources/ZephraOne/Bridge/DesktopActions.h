#pragma once

#include "ZephraCodeKit/Settings/HostTools.h"

#include <QObject>
#include <QString>
#include <QUrl>

namespace zephra {

// What views ask of the desktop: a folder shown in the file manager and a
// web address opened in the browser. Programs start with the address as an
// argument, never through a command line of ours; only http and https web
// addresses and local folders are handed over.
class DesktopActions : public QObject {
    Q_OBJECT
public:
    explicit DesktopActions(HostTools::Launcher launcher = HostTools::backgroundLauncher(), QObject* parent = nullptr);

    // The desktop's opener (xdg-open) with the folder.
    Q_INVOKABLE bool revealFolder(const QUrl& folder) const;
    Q_INVOKABLE bool openLink(const QString& address) const;

private:
    HostTools::Launcher m_launcher;
};

} // namespace zephra

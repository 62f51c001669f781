#pragma once

#include "ZephraCodeKit/Settings/HostTools.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace zephra {

// What a site view asks of the app (the QML singleton SiteWeb): where a
// navigation may go ("allow", "open", "ask" or "cancel"), opening addresses
// in the user's own programs, and ending a signed-in web session when the
// view goes away. The web engine itself stays in the module ZephraWeb.
class SiteWebSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SiteWeb)
    QML_SINGLETON
    Q_PROPERTY(bool available READ available CONSTANT)

public:
    explicit SiteWebSupport(QObject* parent = nullptr);
    SiteWebSupport(HostTools::Launcher launcher, QObject* parent = nullptr);

    // Whether a web view can be made in this process: the web engine draws
    // through the application's shared OpenGL context, which must be asked
    // for before the application object exists.
    bool available() const;

    Q_INVOKABLE QString navigation(const QUrl& address, const QUrl& home, bool mainFrame) const;
    Q_INVOKABLE QString newWindow(const QUrl& address) const;
    // Web pages in the browser, mail links in the mail program; nothing else.
    Q_INVOKABLE bool openExternally(const QUrl& address) const;
    // Any absolute address, once the user has seen it and said yes.
    Q_INVOKABLE bool openConfirmed(const QUrl& address) const;
    // `cookies`: {name, value, domain} each, as the view's profile holds them.
    Q_INVOKABLE bool endSession(const QUrl& home, const QVariantList& cookies) const;

private:
    HostTools::Launcher m_launcher;
};

} // namespace zephra

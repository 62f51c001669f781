#pragma once

#include <QObject>
#include <QQuickWebEngineProfile>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QNetworkCookie;

namespace zephra {

// A site view's own web profile as the view needs it: the first request of
// the page carries the app-window mark when asked for, and the profile's
// cookies are known at every moment, so the view can end a signed-in web
// session when it goes away.
class SiteWebSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWebEngineProfile* profile READ profile WRITE setProfile NOTIFY profileChanged)
    Q_PROPERTY(QUrl home READ home WRITE setHome NOTIFY homeChanged)
    Q_PROPERTY(bool accountWindow READ accountWindow WRITE setAccountWindow NOTIFY accountWindowChanged)

public:
    explicit SiteWebSession(QObject* parent = nullptr);
    ~SiteWebSession() override;

    QQuickWebEngineProfile* profile() const { return m_profile; }
    void setProfile(QQuickWebEngineProfile* profile);
    QUrl home() const { return m_home; }
    void setHome(const QUrl& home);
    bool accountWindow() const { return m_accountWindow; }
    void setAccountWindow(bool on);

    // Every cookie of the profile: {name, value, domain} each.
    Q_INVOKABLE QVariantList cookies() const;

signals:
    void profileChanged();
    void homeChanged();
    void accountWindowChanged();

private:
    class Marker;
    void cookieAdded(const QNetworkCookie& cookie);
    void cookieRemoved(const QNetworkCookie& cookie);

    QPointer<QQuickWebEngineProfile> m_profile;
    QUrl m_home;
    bool m_accountWindow = false;
    std::unique_ptr<Marker> m_marker;
    QList<QNetworkCookie> m_cookies;
};

} // namespace zephra

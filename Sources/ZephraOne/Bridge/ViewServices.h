#pragma once

#include <QColor>
#include <QJSValue>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVariant>
#include <QVariantMap>

class QQmlEngine;

namespace zephra {

class AppearanceController;
class ZephraOneApp;

// Flags containers hand down to every view: a still snapshot is being drawn
// (no service calls, content shown at once), and motion is reduced; and the
// account model the model pickers read the service's list from (none in
// snapshots and view tests).
class ViewEnvironment : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool snapshot READ snapshot WRITE setSnapshot NOTIFY changed)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
    Q_PROPERTY(QObject* account READ account WRITE setAccount NOTIFY accountChanged)

public:
    using QObject::QObject;
    bool snapshot() const { return m_snapshot; }
    void setSnapshot(bool snapshot);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    QObject* account() const { return m_account; }
    void setAccount(QObject* account);

signals:
    void changed();
    void accountChanged();

private:
    bool m_snapshot = false;
    bool m_reduceMotion = false;
    QPointer<QObject> m_account;
};

// What QML needs beyond the overlay service's own invokables: JavaScript
// callbacks for confirmations and menu items, the colour tokens, brand paths
// and the small geometry functions.
class ViewBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString markPath READ markPath CONSTANT)
    Q_PROPERTY(QString logoLettersPath READ logoLettersPath CONSTANT)
    Q_PROPERTY(QString logoDotPath READ logoDotPath CONSTANT)

public:
    using QObject::QObject;

    Q_INVOKABLE QColor color(const QString& token, bool dark) const;
    Q_INVOKABLE void confirm(const QString& title, const QString& message, const QString& actionTitle, bool destructive,
        const QJSValue& action);
    // `items`: an array of {title, icon, shortcut, destructive, enabled,
    // children, action} or null for a separator line.
    Q_INVOKABLE void showMenu(double x, double y, const QVariant& window, const QJSValue& items);
    // What assistive technology is offered of a menu's `items`: [{title, path}],
    // `path` the positions from the top level down to the entry to run.
    Q_INVOKABLE QVariantList menuActions(const QJSValue& items) const;
    Q_INVOKABLE QPointF menuOrigin(const QVariant& menu, double windowWidth, double windowHeight) const;
    Q_INVOKABLE bool submenuOnLeft(const QVariant& menu, double windowWidth) const;
    Q_INVOKABLE double submenuOffset(const QVariant& menu, int position) const;
    Q_INVOKABLE QRectF horizonFrame(const QString& side, double width, double height) const;
    // A named motion for SpringAnimation/NumberAnimation: {spring, damping,
    // mass, epsilon, duration, reducedDuration} (durations in ms).
    Q_INVOKABLE QVariantMap motion(const QString& name) const;

    QString markPath() const;
    QString logoLettersPath() const;
    QString logoDotPath() const;
};

// Registers the C++ services under the QML module "ZephraServices": call once
// before loading any view. `appearance` and `environment` outlive the engine.
void registerViewServices(AppearanceController* appearance, ViewEnvironment* environment);
// Registers the application object as the singleton "App" (the app only;
// tests and snapshots give the views stand-ins). `app` outlives the engine.
void registerApp(ZephraOneApp* app);
// Readies an engine for the views: the module's import path and the icon provider.
void installImageProviders(QQmlEngine& engine);

} // namespace zephra

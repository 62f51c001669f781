/*
 * Keeps the app's appearance choice and whether the app shows dark. The choice is read from and
 * written to the preferences store when there is one. The desktop's darkness comes from the
 * application palette, read at construction and again on each palette change caught by an event
 * filter on the application. dark combines both: a fixed scheme wins, otherwise the desktop
 * counts. darkChanged fires only when that combined result flips.
 */
#include "ZephraAppKit/Design/AppearanceController.h"

#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace zephra {

AppearanceController::AppearanceController(std::shared_ptr<PreferencesStore> preferences, QObject* parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_systemDark(paletteIsDark())
{
    // Without a store the appearance keeps the member's fallback.
    if (m_preferences)
        m_appearance = current(*m_preferences);
    // Without an application no filter is installed, so palette changes are not followed;
    // setSystemDark still works.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

AppAppearance AppearanceController::current(const PreferencesStore& preferences)
{
    return AppAppearances::fromStored(preferences.string(AppAppearances::storageKey));
}

void AppearanceController::setAppearance(AppAppearance appearance)
{
    if (appearance == m_appearance)
        return;
    // dark is captured before the change, so switching from "system" on a dark desktop to a dark
    // choice emits appearanceChanged but not darkChanged.
    bool wasDark = dark();
    m_appearance = appearance;
    if (m_preferences)
        m_preferences->set(AppAppearances::storageKey, JSONValue(std::string(AppAppearances::rawValue(appearance))));
    emit appearanceChanged();
    if (dark() != wasDark)
        emit darkChanged();
}

QString AppearanceController::appearanceText() const
{
    auto raw = AppAppearances::rawValue(m_appearance);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void AppearanceController::setAppearanceText(const QString& raw)
{
    setAppearance(AppAppearances::fromStored(raw.toStdString()));
}

bool AppearanceController::dark() const
{
    auto scheme = AppAppearances::scheme(m_appearance);
    // A choice with a fixed scheme decides alone; a choice without one falls back to the desktop's
    // value.
    if (scheme)
        return *scheme == BrandTokens::Scheme::dark;
    return m_systemDark;
}

void AppearanceController::setSystemDark(bool isDark)
{
    if (isDark == m_systemDark)
        return;
    bool wasDark = dark();
    m_systemDark = isDark;
    if (dark() != wasDark)
        emit darkChanged();
}

bool AppearanceController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        setSystemDark(paletteIsDark());
    // The event is always passed on, never consumed.
    return QObject::eventFilter(watched, event);
}

// Qt 6.4 has no colour-scheme hint: the desktop's palette tells light from dark.
bool AppearanceController::paletteIsDark()
{
    // Without a GUI application there is no palette to read, so light is assumed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette palette = QGuiApplication::palette();
    // Dark when the window background is darker than its text; a background lightness of 30
    // against text at 220 reads as dark.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace zephra

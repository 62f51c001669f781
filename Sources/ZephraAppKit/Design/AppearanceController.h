#pragma once

#include "ZephraBrand/AppAppearance.h"

#include <QObject>

#include <memory>

namespace zephra {

class PreferencesStore;

// The appearance the app shows: the stored choice (dark, light or following
// the desktop) and, for "system", the desktop's own light or dark setting.
// Views read `dark` through the `ZR` tokens, never branch on it themselves.
class AppearanceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance READ appearanceText WRITE setAppearanceText NOTIFY appearanceChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool systemDark READ systemDark WRITE setSystemDark NOTIFY darkChanged)

public:
    // `preferences` may be null: the choice then lives only in memory.
    explicit AppearanceController(std::shared_ptr<PreferencesStore> preferences, QObject* parent = nullptr);

    // The stored choice; missing or unrecognised reads as light.
    static AppAppearance current(const PreferencesStore& preferences);

    AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance appearance);
    QString appearanceText() const;
    void setAppearanceText(const QString& raw);
    bool dark() const;
    bool systemDark() const { return m_systemDark; }
    // The desktop's setting; normally read from the application palette.
    void setSystemDark(bool dark);

signals:
    void appearanceChanged();
    void darkChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool paletteIsDark();

    std::shared_ptr<PreferencesStore> m_preferences;
    AppAppearance m_appearance = AppAppearances::fallback;
    bool m_systemDark = false;
};

} // namespace zephra

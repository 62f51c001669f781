#pragma once

#include "ZephraAppKit/Background/HotKeySpec.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace zephra {

class PreferencesStore;

// The outcome of one registration attempt.
struct HotKeyRegistration {
    enum class Case {
        registered,
        taken,       // another program holds the combination
        failed,      // carries the platform's status code
        unavailable, // this desktop session offers no global key grabs (no X11 display)
    };
    Case kind = Case::registered;
    std::int32_t code = 0;

    bool operator==(const HotKeyRegistration&) const = default;
};

// Registers the one global hot key of the app.
class HotKeyRegistrar {
public:
    virtual ~HotKeyRegistrar() = default;
    // Replaces any key held before.
    virtual HotKeyRegistration registerKey(const HotKeySpec& spec) = 0;
    virtual void unregister() = 0;
    // The desktop itself uses this combination as an enabled shortcut.
    virtual bool isReservedBySystem(const HotKeySpec& spec) = 0;
};

// The quick-entry hot key as the user chose it: the combination, the switch,
// what the last registration gave and the warning the settings show.
// Keeps "quickEntry.hotKey" and "quickEntry.hotKeyEnabled". GUI thread only.
class QuickEntryShortcut final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(QString display READ displayText NOTIFY specChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY statusChanged)
    Q_PROPERTY(QString warning READ warningText NOTIFY warningChanged)
public:
    static constexpr const char* specKey = "quickEntry.hotKey";
    static constexpr const char* enabledKey = "quickEntry.hotKeyEnabled";

    struct Status {
        enum class Case { off, active, taken, systemReserved, failed, unavailable };
        Case kind = Case::off;
        std::int32_t code = 0;
        bool operator==(const Status&) const = default;
    };

    QuickEntryShortcut(HotKeyRegistrar& registrar, std::shared_ptr<PreferencesStore> defaults, QObject* parent = nullptr);

    const HotKeySpec& spec() const { return m_spec; }
    bool isEnabled() const { return m_isEnabled; }
    const Status& status() const { return m_status; }
    bool isActive() const { return m_status.kind == Status::Case::active; }
    std::optional<std::string> warning() const;

    // Registers the current combination when switched on.
    void start();
    void setEnabled(bool on);
    // Tries a new combination, keeping the working one when the new one cannot be had.
    void change(const HotKeySpec& spec);
    // Shows a problem of the recorder; nothing else changes.
    void refuse(HotKeySpec::Problem problem);

    QString displayText() const { return QString::fromStdString(m_spec.display()); }
    QString warningText() const { return QString::fromStdString(warning().value_or("")); }

signals:
    void specChanged();
    void isEnabledChanged();
    void statusChanged();
    void warningChanged();

private:
    Status attempt(const HotKeySpec& spec);
    void save(const HotKeySpec& spec);
    void setStatus(Status status);
    void setRejection(std::optional<std::string> rejection);
    static std::string reason(const Status& failure);

    HotKeyRegistrar& m_registrar;
    std::shared_ptr<PreferencesStore> m_defaults;
    HotKeySpec m_spec;
    bool m_isEnabled = true;
    Status m_status;
    std::optional<std::string> m_rejection;
};

} // namespace zephra

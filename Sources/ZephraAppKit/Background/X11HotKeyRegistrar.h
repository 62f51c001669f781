#pragma once

#include "ZephraAppKit/Background/QuickEntryShortcut.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace zephra {

// The global hot key as a key grab on the X11 root window, over a connection
// of its own (so it works whatever Qt's platform plugin is). The key is
// grabbed with and without Caps Lock and Num Lock, which X11 counts as
// modifiers. A grab the server refuses (another client holds the key) is
// "taken"; without an X11 display every registration is "unavailable".
// ⌥ is Alt (Mod1) and ⌘ is Super (Mod4). GUI thread only.
class X11HotKeyRegistrar final : public QObject, public HotKeyRegistrar {
    Q_OBJECT
public:
    // Connects to $DISPLAY, or to `display` when given.
    explicit X11HotKeyRegistrar(std::optional<std::string> display = std::nullopt, QObject* parent = nullptr);
    ~X11HotKeyRegistrar() override;

    // Called when the registered key is pressed.
    std::function<void()> onPress;

    bool isAvailable() const;
    HotKeyRegistration registerKey(const HotKeySpec& spec) override;
    void unregister() override;
    // The X server keeps no list of the desktop's own shortcuts; a desktop
    // that holds the key shows up as "taken".
    bool isReservedBySystem(const HotKeySpec&) override { return false; }

    // The X11 key symbol of a key in the stored numbering; none for keys without one.
    static std::optional<std::uint32_t> keySymbol(std::uint16_t keyCode);

private:
    void readEvents();

    struct Connection;
    std::unique_ptr<Connection> m_x;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace zephra

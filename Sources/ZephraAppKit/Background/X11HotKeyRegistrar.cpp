/*
 * Holds one global hot key as a key grab on the X11 root window over an xcb connection of its own.
 * The constructor opens the connection and watches its socket with a QSocketNotifier that drives
 * readEvents. Without a display m_x stays null, and registerKey answers "unavailable". registerKey
 * drops any earlier grab, maps the stored key code to a key symbol and then to a server key code,
 * grabs it under every lock combination, and records it in held. unregister ungrabs the same
 * combinations, and readEvents calls onPress for presses matching held.
 */
#include "ZephraAppKit/Background/X11HotKeyRegistrar.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <cstdlib>
#include <map>

namespace zephra {

namespace {

// Caps Lock and Num Lock (Mod2 in every common keymap) must not stop the key.
constexpr std::array<std::uint16_t, 4> lockVariants {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
    XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The error code that registerKey reports as "taken" rather than "failed".
constexpr std::uint8_t badAccess = 10;

// Each stored modifier sets one X11 mask bit; control plus shift, for example, gives
// XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT.
std::uint16_t x11Modifiers(HotKeySpec::Modifiers modifiers)
{
    using M = HotKeySpec::Modifiers;
    std::uint16_t mask = 0;
    if (modifiers.contains(M::control))
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.contains(M::option))
        mask |= XCB_MOD_MASK_1;
    if (modifiers.contains(M::shift))
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers.contains(M::command))
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

// Owns the xcb connection and its key-symbol table, which the destructor frees before
// disconnecting. held is the grab currently in force, if any.
struct X11HotKeyRegistrar::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_key_symbols_t* symbols = nullptr;
    struct Grab {
        xcb_keycode_t keyCode;
        std::uint16_t modifiers;
    };
    std::optional<Grab> held;

    ~Connection()
    {
        if (symbols)
            xcb_key_symbols_free(symbols);
        if (connection)
            xcb_disconnect(connection);
    }
};

X11HotKeyRegistrar::X11HotKeyRegistrar(std::optional<std::string> display, QObject* parent)
    : QObject(parent)
{
    // An explicit display wins over the environment; an unset or empty name leaves the registrar
    // unavailable.
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (!name || !*name)
        return;
    int screenNumber = 0;
    auto x = std::make_unique<Connection>();
    // xcb_connect returns a connection object even on failure, so it is stored first and the
    // Connection destructor disconnects it on the early returns.
    x->connection = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(x->connection))
        return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(x->connection));
    // screenNumber picks the root from the setup's screen list; running out of screens leaves the
    // registrar unavailable.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return;
    x->root = screens.data->root;
    x->symbols = xcb_key_symbols_alloc(x->connection);
    // m_x is set only once every step has succeeded, so a non-null m_x means a usable connection
    // and root.
    m_x = std::move(x);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_x->connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11HotKeyRegistrar::readEvents);
}

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    unregister();
}

bool X11HotKeyRegistrar::isAvailable() const
{
    return m_x != nullptr;
}

// Named keys come from the fixed table. Otherwise a one-character key name gives its own character
// code, with upper-case letters lowered (name "K" gives 'k'). Unknown codes and longer names give
// none.
std::optional<std::uint32_t> X11HotKeyRegistrar::keySymbol(std::uint16_t keyCode)
{
    static const std::map<std::uint16_t, std::uint32_t> named {
        {36, 0xff0d}, {48, 0xff09}, {49, 0x20}, {51, 0xff08}, {53, 0xff1b}, {117, 0xffff}, {123, 0xff51},
        {124, 0xff53}, {125, 0xff54}, {126, 0xff52}, {115, 0xff50}, {119, 0xff57}, {116, 0xff55}, {121, 0xff56},
        {122, 0xffbe}, {120, 0xffbf}, {99, 0xffc0}, {118, 0xffc1}, {96, 0xffc2}, {97, 0xffc3}, {98, 0xffc4},
        {100, 0xffc5}, {101, 0xffc6}, {109, 0xffc7}, {103, 0xffc8}, {111, 0xffc9},
    };
    if (auto found = named.find(keyCode); found != named.end())
        return found->second;
    // Letters, digits and punctuation: their Latin-1 key symbol is the character (lower case).
    auto name = HotKeySpec::keyNames().find(keyCode);
    if (name == HotKeySpec::keyNames().end() || name->second.size() != 1)
        return std::nullopt;
    char c = name->second[0];
    return static_cast<std::uint32_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

HotKeyRegistration X11HotKeyRegistrar::registerKey(const HotKeySpec& spec)
{
    // The previous grab goes first, even when the new key then fails to register.
    unregister();
    if (!m_x)
        return {HotKeyRegistration::Case::unavailable, 0};
    auto symbol = keySymbol(spec.keyCode);
    if (!symbol)
        return {HotKeyRegistration::Case::failed, -1};
    // The key-code list is allocated by xcb-keysyms and freed with std::free. Only its first code
    // is grabbed; XCB_NO_SYMBOL there means no key produces the symbol.
    std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(xcb_key_symbols_get_keycode(m_x->symbols, *symbol), &std::free);
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL)
        return {HotKeyRegistration::Case::failed, -1};

    Connection::Grab grab {codes.get()[0], x11Modifiers(spec.modifiers)};
    std::array<xcb_void_cookie_t, lockVariants.size()> cookies;
    // Checked requests let xcb_request_check collect each variant's error below.
    for (std::size_t i = 0; i < lockVariants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(m_x->connection, 1, m_x->root, grab.modifiers | lockVariants[i], grab.keyCode,
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::optional<std::uint8_t> refusal;
    for (auto cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_x->connection, cookie)) {
            // The first error is kept, but a badAccess from any variant replaces it, so a key
            // another client holds reports "taken" even if another variant failed differently.
            if (!refusal || error->error_code == badAccess)
                refusal = error->error_code;
            std::free(error);
        }
    }
    // held is recorded even on refusal so the unregister below ungrabs the variants that were
    // granted.
    m_x->held = grab;
    // Waiting for the answers may have queued events the socket will not announce again.
    QMetaObject::invokeMethod(this, &X11HotKeyRegistrar::readEvents, Qt::QueuedConnection);
    if (!refusal)
        return {HotKeyRegistration::Case::registered, 0};
    // Ungrabbing variants that were never granted is harmless.
    unregister();
    if (*refusal == badAccess)
        return {HotKeyRegistration::Case::taken, 0};
    // Any other refusal reports its server error code; failures without one above carry -1.
    return {HotKeyRegistration::Case::failed, *refusal};
}

void X11HotKeyRegistrar::unregister()
{
    // With nothing held no requests are sent.
    if (!m_x || !m_x->held)
        return;
    for (auto variant : lockVariants)
        xcb_ungrab_key(m_x->connection, m_x->held->keyCode, m_x->root, m_x->held->modifiers | variant);
    // A round trip: once this returns the server has released the key, so
    // another program (or a registrar on another connection) can have it.
    std::free(xcb_get_input_focus_reply(m_x->connection, xcb_get_input_focus(m_x->connection), nullptr));
    m_x->held.reset();
}

void X11HotKeyRegistrar::readEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_x->connection)) {
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        // Masking the top bit also accepts key presses sent by other clients. Other events, or
        // presses with no grab held, are skipped but still freed by owned.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS || !m_x->held)
            continue;
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // Lock bits are dropped and only the four mapped modifiers kept, so a state of Control
        // plus Mod2 compares as Control alone.
        std::uint16_t modifiers = press->state & ~(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)
            & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4);
        if (press->detail == m_x->held->keyCode && modifiers == m_x->held->modifiers && onPress)
            onPress();
    }
}

} // namespace zephra

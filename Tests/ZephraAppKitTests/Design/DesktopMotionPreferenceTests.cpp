/*
 * Tests DesktopMotionPreference against a private D-Bus session bus, where python-dbusmock plays
 * the settings portal. SettingsPortal starts the bus and, when asked, the mock. A control
 * connection then programs the mock's Read answer and emits SettingChanged signals, while a
 * separate app connection feeds the preference under test. flush orders the asynchronous traffic,
 * so a test can assert that nothing changed. The cases cover unwrapping nested variants, following
 * only the portal's enable-animations key, and keeping animations on when there is no portal, an
 * odd answer or no bus.
 */
#include "ZephraAppKit/Design/DesktopMotionPreference.h"

#include "Peers/ChildProcess.h"
#include "Peers/ScratchFolder.h"
#include "Peers/SessionBusPeer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ChildProcess;
using testing::ScratchFolder;
using testing::SessionBusPeer;

// These are the name, object path and interface the mock is started with; the forged and emitted
// signals below carry them too.
const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settings = QStringLiteral("org.freedesktop.portal.Settings");

// Counts the signals connected to it.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void received() { ++count; }
};

// A private session bus with a python-dbusmock object standing in for the
// settings portal; `Read` answers `enable-animations` as the real portal does
// (a variant holding the value's variant).
struct SettingsPortal {
    // Members initialise top to bottom, so the folder exists before the bus is placed in it, and
    // the bus exists before its address is read.
    ScratchFolder folder;
    SessionBusPeer bus {folder / "bus", false};
    std::optional<std::string> address = bus.address();
    // Stays empty when no mock was started. connect() checks this to decide whether to wait for
    // the portal name.
    std::optional<ChildProcess> server;

    explicit SettingsPortal(bool withPortal)
    {
        // Without an address there is no bus to point the mock at, so nothing starts. The mock
        // reaches only the private bus, which is passed to it through its environment.
        if (address && withPortal)
            server.emplace("/usr/bin/python3",
                std::vector<std::string> {"-m", "dbusmock", portal.toStdString(), portalPath.toStdString(), settings.toStdString()},
                std::vector<std::string> {"DBUS_SESSION_BUS_ADDRESS=" + *address});
    }

    // Connection names are process-wide: each bus gets names of its own.
    QDBusConnection connect(const QString& name) const
    {
        // The folder path differs per instance, so two SettingsPortal objects never share a name.
        // The suffix separates the connections made on one bus.
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(*address),
            QStringLiteral("motion-%1-%2").arg(QString::fromStdString(folder.path().string()), name));
        if (server)
            QTest::qWaitFor([&] { return connection.interface()->isServiceRegistered(portal).value(); }, 30000);
        return connection;
    }

    static void mock(QDBusConnection& control, const QString& method, const QVariantList& arguments)
    {
        // Calls go to dbusmock's control interface on the portal object. Any error reply fails the
        // test and prints its message.
        auto message = QDBusMessage::createMethodCall(portal, portalPath, "org.freedesktop.DBus.Mock", method);
        message.setArguments(arguments);
        auto reply = control.call(message);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // The portal answers Read with this Python expression's value for every key.
    static void answerRead(QDBusConnection& control, const QString& pythonValue)
    {
        // AddMethod takes the interface, the method name, the input signature ss (namespace and
        // key), the output signature v, and Python code whose ret becomes the reply.
        mock(control, "AddMethod", {settings, QStringLiteral("Read"), QStringLiteral("ss"), QStringLiteral("v"),
            QStringLiteral("ret = ") + pythonValue});
    }

    static void emitChange(QDBusConnection& control, const QString& space, const QString& key, const QVariant& value)
    {
        // EmitSignal takes the interface, the signal name, the signature ssv and the argument
        // list, here namespace, key and value.
        mock(control, "EmitSignal", {settings, QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
            QVariant::fromValue(QVariantList {space, key, value})});
    }
};

// Waits until every message `sender` sent before now has been handled by `receiver`'s connection.
void flush(QDBusConnection& receiver, QDBusConnection& sender)
{
    // The sender emits the marker after its earlier messages. The bus keeps one sender's messages
    // in order, so seeing the marker means every earlier message has arrived.
    SignalCounter marker;
    receiver.connect(QString(), "/test", "org.zephra.Test", "Marker", &marker, SLOT(received()));
    // This round trip on the receiver's own connection follows the match rule that connect set up,
    // so the rule is in force before the marker is sent. Without it the marker could be missed and
    // the wait would time out.
    QDBusPendingCall roundTrip = receiver.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return roundTrip.isFinished(); }, 30000));
    sender.send(QDBusMessage::createSignal("/test", "org.zephra.Test", "Marker"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker.count == 1; }, 30000));
}

TEST(DesktopMotionPreference, ReadsTheValueInsideItsVariants)
{
    // Wraps the value in the given number of QDBusVariant layers, as the portal nests its reply.
    auto wrapped = [](QVariant value, int levels) {
        for (int level = 0; level < levels; ++level)
            value = QVariant::fromValue(QDBusVariant(value));
        return value;
    };
    struct Case {
        QVariant value;
        std::optional<bool> reduce;
    };
    // A Boolean at one or two layers gives reduce as its negation. A string, an integer, an empty
    // QVariant and a Boolean forty layers deep give no answer.
    const Case cases[] = {
        {QVariant(false), true},
        {QVariant(true), false},
        {wrapped(QVariant(false), 1), true},
        {wrapped(QVariant(false), 2), true},
        {wrapped(QVariant(true), 2), false},
        {wrapped(QVariant(QStringLiteral("false")), 2), std::nullopt},
        {wrapped(QVariant(0), 1), std::nullopt},
        {QVariant(), std::nullopt},
        {wrapped(QVariant(false), 40), std::nullopt},
    };
    for (const auto& [value, reduce] : cases)
        EXPECT_EQ(DesktopMotionPreference::reduceMotionFrom(value), reduce) << value.typeName();
}

TEST(DesktopMotionPreference, FollowsThePortalAndOnlyThePortal)
{
    SettingsPortal portal(true);
    ASSERT_TRUE(portal.address);
    auto control = portal.connect("control");
    // Every Read answers false two variants deep, meaning animations are off, so the preference
    // should settle on reduced motion.
    SettingsPortal::answerRead(control, "dbus.Boolean(False, variant_level=2)");

    auto app = portal.connect("app");
    DesktopMotionPreference preference(app);
    // Waits until the initial Read has been answered before checking the value.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preference.settled(); }, 30000));
    EXPECT_TRUE(preference.reduceMotion());

    int changes = 0;
    QObject::connect(&preference, &DesktopMotionPreference::reduceMotionChanged, [&] { ++changes; });
    // enable-animations true means animations are on. reduceMotion turns false and the signal
    // fires once.
    SettingsPortal::emitChange(control, "org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !preference.reduceMotion(); }, 30000));
    EXPECT_EQ(changes, 1);

    // Other keys, other namespaces and values that are not Booleans change nothing.
    SettingsPortal::emitChange(control, "org.gnome.desktop.interface", "color-scheme", false);
    SettingsPortal::emitChange(control, "org.other.interface", "enable-animations", false);
    SettingsPortal::emitChange(control, "org.gnome.desktop.interface", "enable-animations", QStringLiteral("no"));
    // A signal sent by anyone but the portal is not the desktop's setting.
    auto forger = portal.connect("forger");
    // This signal carries the portal's path and interface but comes from another connection. It
    // should be ignored.
    auto forged = QDBusMessage::createSignal(portalPath, settings, "SettingChanged");
    forged << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations")
           << QVariant::fromValue(QDBusVariant(false));
    forger.send(forged);
    // Flushing both senders makes the negative checks meaningful: every ignored signal has reached
    // the app connection before the assertions run.
    flush(app, forger);
    flush(app, control);
    EXPECT_FALSE(preference.reduceMotion());
    EXPECT_EQ(changes, 1);

    // A genuine change back to false shows the preference still listens after ignoring the noise.
    SettingsPortal::emitChange(control, "org.gnome.desktop.interface", "enable-animations", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preference.reduceMotion(); }, 30000));
    EXPECT_EQ(changes, 2);
}

TEST(DesktopMotionPreference, AnimationsStayOnWithoutAnAnswer)
{
    // No portal on the bus, a portal that answers something else, and no bus at all.
    SettingsPortal empty(false);
    ASSERT_TRUE(empty.address);
    // No mock runs on this bus, so the initial Read gets no portal reply.
    auto lonely = empty.connect("lonely");
    DesktopMotionPreference withoutPortal(lonely);
    ASSERT_TRUE(QTest::qWaitFor([&] { return withoutPortal.settled(); }, 30000));
    EXPECT_FALSE(withoutPortal.reduceMotion());

    SettingsPortal odd(true);
    ASSERT_TRUE(odd.address);
    auto control = odd.connect("control");
    // The answer is a string, not a Boolean, so the preference settles without a value and keeps
    // animations on.
    SettingsPortal::answerRead(control, "dbus.String('off', variant_level=2)");
    auto app = odd.connect("app");
    DesktopMotionPreference withOddAnswer(app);
    ASSERT_TRUE(QTest::qWaitFor([&] { return withOddAnswer.settled(); }, 30000));
    EXPECT_FALSE(withOddAnswer.reduceMotion());

    // A name that was never connected gives a disconnected QDBusConnection. The preference is
    // settled at once, with animations on.
    DesktopMotionPreference withoutBus(QDBusConnection(QStringLiteral("never-connected")));
    EXPECT_TRUE(withoutBus.settled());
    EXPECT_FALSE(withoutBus.reduceMotion());
}

} // namespace
} // namespace zephra

#include "DesktopMotionPreferenceTests.moc"

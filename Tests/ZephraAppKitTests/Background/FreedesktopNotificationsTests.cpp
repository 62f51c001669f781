/*
 * Runs FreedesktopNotifications against python-dbusmock's notification_daemon template on a
 * private session bus in a scratch folder. NotificationServer starts the bus and the mock, opens
 * named connections that wait for the notifications service, reads the mock's call log and makes
 * the mock emit signals. The first test feeds SessionActivity events through SystemNotifications
 * into the client, checks the Notify arguments, sends forged and real ActionInvoked signals, and
 * expects closing on open. The others check denial without a server and markup escaping.
 */
#include "ZephraAppKit/Background/FreedesktopNotifications.h"

#include "ZephraAppKit/Background/SessionActivity.h"
#include "ZephraAppKit/Background/SystemNotifications.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "Peers/ChildProcess.h"
#include "Peers/ScratchFolder.h"
#include "Peers/SessionBusPeer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTest>
#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ChildProcess;
using testing::ScratchFolder;
using testing::SessionBusPeer;

// Counts the signals connected to it.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    void received() { ++count; }
};

const QString notifications = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// A private session bus with python-dbusmock's notification server on it.
struct NotificationServer {
    ScratchFolder folder;
    SessionBusPeer bus {folder / "bus", false};
    // The mock server is started only when an address is available; tests assert on address before
    // using it.
    std::optional<std::string> address = bus.address();
    std::optional<ChildProcess> server;

    NotificationServer()
    {
        if (address)
            server.emplace("/usr/bin/python3", std::vector<std::string> {"-m", "dbusmock", "--template", "notification_daemon"},
                std::vector<std::string> {"DBUS_SESSION_BUS_ADDRESS=" + *address});
    }

    // The 30-second wait's result is discarded here, so callers assert registration themselves.
    QDBusConnection connect(const QString& name)
    {
        auto connection = QDBusConnection::connectToBus(QString::fromStdString(*address), name);
        QTest::qWaitFor([&] { return connection.interface()->isServiceRegistered(notifications).value(); }, 30000);
        return connection;
    }

    // What the server was asked, in order: (method, arguments).
    static QList<QPair<QString, QVariantList>> calls(QDBusConnection& connection)
    {
        auto message = QDBusMessage::createMethodCall(notifications, objectPath, "org.freedesktop.DBus.Mock", "GetCalls");
        auto reply = connection.call(message);
        QList<QPair<QString, QVariantList>> result;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time;
            QString method;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> method >> arguments;
            list.endStructure();
            result.append({method, arguments});
        }
        list.endArray();
        return result;
    }

    // The server itself emits a signal on its object.
    static void emitFromServer(QDBusConnection& connection, const QString& name, const QString& signature, QVariantList arguments)
    {
        auto message = QDBusMessage::createMethodCall(notifications, objectPath, "org.freedesktop.DBus.Mock", "EmitSignal");
        message << QString() << name << signature << QVariant::fromValue(arguments);
        auto reply = connection.call(message);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
};

TEST(FreedesktopNotifications, AFinishedAnswerNotifiesOnceAndOnlyTheServersClickOpensIt)
{
    NotificationServer server;
    ASSERT_TRUE(server.address);
    auto connection = server.connect("app");
    ASSERT_TRUE(connection.interface()->isServiceRegistered(notifications).value());
    // The test's own calls to the server go over a connection of their own, so
    // the app's connection never waits in a blocking call.
    auto control = server.connect("control");

    FreedesktopNotifications client(connection);
    std::vector<ConversationRef> opened;
    client.onOpen = [&](const ConversationRef& conversation) { opened.push_back(conversation); };
    SystemNotifications service(client, PreferencesStore::inMemory());

    SessionActivity activity;
    // Every activity event goes straight to the notification service.
    activity.onEvent = [&](const ActivityEvent& event) { service.handle(event, false); };
    bool running = true;
    // The title contains markup characters so that escaping of the body can be checked.
    activity.watchCode("S-1", "/home/ana/app", [] { return std::string("Corrigir <b>testes</b> & mais"); },
        [&] { return std::optional<SessionAlertState>({std::nullopt, running}); });
    // The first check sees the session running, and the second sees it finished and yields the one
    // notice.
    activity.check(std::nullopt);
    running = false;
    activity.check(std::nullopt);
    activity.check(std::nullopt); // nothing new: no second notice

    QList<QPair<QString, QVariantList>> calls;
    auto notifyCalls = [&] {
        calls = NotificationServer::calls(control);
        return std::count_if(calls.begin(), calls.end(), [](const auto& call) { return call.first == "Notify"; });
    };
    // Notify reaches the mock asynchronously, so the call log is polled until exactly one Notify
    // appears.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifyCalls() == 1; }, 30000));
    const auto notify = std::find_if(calls.begin(), calls.end(), [](const auto& call) { return call.first == "Notify"; })->second;
    // Notify's arguments follow the notification spec's order, so index 3 is the summary, 4 the
    // body and 5 the actions.
    EXPECT_EQ(notify[3].toString(), QStringLiteral("Resposta pronta"));
    // The server reads markup, so the model's text is escaped.
    EXPECT_EQ(notify[4].toString(), QStringLiteral("em «Corrigir &lt;b&gt;testes&lt;/b&gt; &amp; mais»"));
    // Actions come as key and label pairs: both "default" and "zephra.open" are labelled "Abrir".
    EXPECT_EQ(notify[5].toStringList(), (QStringList {"default", "Abrir", "zephra.open", "Abrir"}));
    EXPECT_EQ(service.permission(), NotificationPermission::allowed);

    // Forged clicks: from another bus name for the real id, and from the server for an unknown id.
    auto forger = server.connect("forger");
    SignalCounter marker;
    connection.connect(QString(), "/test", "org.zephra.Test", "Marker", &marker, SLOT(received()));
    // The bus handles one connection's messages in order: after this answer it routes the marker to us.
    QDBusPendingCall roundTrip = connection.asyncCall(QDBusMessage::createMethodCall(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return roundTrip.isFinished(); }, 30000));
    // The forged signal copies the server's path, interface, id 1 and action, and differs only in
    // its sender.
    auto forged = QDBusMessage::createSignal(objectPath, notifications, "ActionInvoked");
    forged << quint32(1) << QStringLiteral("zephra.open");
    forger.send(forged);
    // Signals of one sender arrive in order: once the marker is here, so is the forgery.
    forger.send(QDBusMessage::createSignal("/test", "org.zephra.Test", "Marker"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker.count == 1; }, 30000));
    EXPECT_TRUE(opened.empty());

    // Unknown id 99 and an unrecognised action are emitted first. The mock's signals arrive in
    // order, so once "default" on id 1 has opened, the two before it have been handled, and the
    // single entry shows they opened nothing.
    NotificationServer::emitFromServer(control, "ActionInvoked", "us", {quint32(99), QStringLiteral("zephra.open")});
    NotificationServer::emitFromServer(control, "ActionInvoked", "us", {quint32(1), QStringLiteral("other.action")});
    NotificationServer::emitFromServer(control, "ActionInvoked", "us", {quint32(1), QStringLiteral("default")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 30000));
    EXPECT_EQ(opened, (std::vector {ConversationRef::code("S-1", "/home/ana/app")}));

    // Opening the conversation closes its delivered notices.
    service.opened("S-1");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        calls = NotificationServer::calls(control);
        return std::any_of(calls.begin(), calls.end(), [](const auto& call) {
            return call.first == "CloseNotification" && call.second.value(0).toUInt() == 1;
        });
    }, 30000));
}

// With no notification service on the bus, the permission answer is denied; the callback is
// asynchronous, hence the wait.
TEST(FreedesktopNotifications, WithoutAServerEverythingIsDenied)
{
    ScratchFolder folder;
    SessionBusPeer bus(folder / "bus", false);
    auto address = bus.address();
    ASSERT_TRUE(address);
    auto connection = QDBusConnection::connectToBus(QString::fromStdString(*address), "empty");
    FreedesktopNotifications client(connection);
    std::optional<NotificationPermission> permission;
    client.currentPermission([&](NotificationPermission answer) { permission = answer; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return permission.has_value(); }, 30000));
    EXPECT_EQ(*permission, NotificationPermission::denied);
}

TEST(FreedesktopNotifications, BodyIsEscapedOnlyForServersThatReadMarkup)
{
    // With markup on, all five of <, >, &, ' and " are escaped; with it off the text passes
    // unchanged.
    EXPECT_EQ(FreedesktopNotifications::bodyText("a<b>&'\"", true), "a&lt;b&gt;&amp;&apos;&quot;");
    EXPECT_EQ(FreedesktopNotifications::bodyText("a<b>&", false), "a<b>&");
}

} // namespace
} // namespace zephra

#include "FreedesktopNotificationsTests.moc"

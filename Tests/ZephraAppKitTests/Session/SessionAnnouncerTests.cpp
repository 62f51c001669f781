// The pane's announcer takes a real session's announcements, lets go of the
// session when it goes, and leaves a hook another announcer took alone.
#include "ViewModelTestSupport.h"

#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionAnnouncer.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zephra {
namespace {

using testing::ScriptedDriver;
using testing::waitUntil;

struct Session {
    std::shared_ptr<ScriptedDriver> driver = std::make_shared<ScriptedDriver>();
    std::unique_ptr<SessionViewModel> model
        = std::make_unique<SessionViewModel>(driver, ApprovalBroker::make(), nullptr, testing::quickOptions());

    bool answer()
    {
        model->submit("go");
        return waitUntil([&] { return !model->isRunning(); });
    }
};

TEST(SessionAnnouncer, SpeaksWhatTheSessionAnnouncesEachTimeItDoes)
{
    Session session;
    SessionAnnouncer announcer;
    announcer.setSession(session.model.get());
    QSignalSpy announced(&announcer, &SessionAnnouncer::announced);
    QStringList texts;
    QObject::connect(&announcer, &SessionAnnouncer::textChanged, [&] { texts.push_back(announcer.text()); });

    ASSERT_TRUE(session.answer());
    ASSERT_TRUE(waitUntil([&] { return announced.count() == 1; }));
    EXPECT_EQ(announcer.text(), "Resposta pronta");
    // The same words again still change the live item: cleared, then said.
    ASSERT_TRUE(session.answer());
    ASSERT_TRUE(waitUntil([&] { return announced.count() == 2; }));
    EXPECT_EQ(texts, (QStringList { "Resposta pronta", "", "Resposta pronta" }));
}

TEST(SessionAnnouncer, TakesItsHookOffOnlyWhileItIsStillItsOwn)
{
    Session session;
    {
        SessionAnnouncer gone;
        gone.setSession(session.model.get());
        EXPECT_TRUE(session.model->onAnnouncement);
    }
    EXPECT_FALSE(session.model->onAnnouncement) << "a gone pane leaves no callback behind";

    SessionAnnouncer first;
    first.setSession(session.model.get());
    {
        SessionAnnouncer second; // the session shown in a second pane
        second.setSession(session.model.get());
        first.setSession(nullptr); // the first pane turns to another session
        EXPECT_TRUE(session.model->onAnnouncement) << "the second pane's hook stays";
        ASSERT_TRUE(session.answer());
        ASSERT_TRUE(waitUntil([&] { return second.text() == "Resposta pronta"; }));
        EXPECT_TRUE(first.text().isEmpty());
    }
    EXPECT_FALSE(session.model->onAnnouncement);

    // A session that goes first is simply let go of.
    SessionAnnouncer outliving;
    outliving.setSession(session.model.get());
    session.model.reset();
    EXPECT_EQ(outliving.session(), nullptr);
}

TEST(SessionAnnouncer, AnythingButASessionAnnouncesNothing)
{
    SessionAnnouncer announcer;
    QObject other;
    announcer.setSession(&other);
    EXPECT_EQ(announcer.session(), nullptr);
    announcer.announce("");
    EXPECT_TRUE(announcer.text().isEmpty());
}

} // namespace
} // namespace zephra

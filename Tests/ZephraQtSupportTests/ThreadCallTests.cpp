#include "ZephraQtSupport/ThreadCall.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

using namespace zephra;

namespace {

// Spins the loop until the worker has finished; waits for events, never for time.
void spinUntil(const std::atomic<bool>& finished)
{
    while (!finished.load())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Wakes the spinning loop once the worker is done.
void finish(QObject& context, std::atomic<bool>& finished)
{
    finished = true;
    QMetaObject::invokeMethod(&context, [] {}, Qt::QueuedConnection);
}

} // namespace

TEST(ThreadCall, RunsAtOnceOnTheContextsOwnThread)
{
    QObject context;
    bool ran = false;
    runOnThreadOf(&context, [&] { ran = true; }, {});
    EXPECT_TRUE(ran);
}

TEST(ThreadCall, RunsOnTheContextsThreadAndReturnsOnlyAfterwards)
{
    QObject context;
    QThread* ranOn = nullptr;
    bool seenAfterReturn = false;
    std::atomic<bool> finished = false;
    std::jthread worker([&] {
        int local = 0;
        // The call writes into the worker's frame: it must have run when this returns.
        runOnThreadOf(&context, [&] {
            ranOn = QThread::currentThread();
            local = 1;
        }, {});
        seenAfterReturn = local == 1;
        finish(context, finished);
    });
    spinUntil(finished);
    worker.join();
    EXPECT_EQ(ranOn, context.thread());
    EXPECT_TRUE(seenAfterReturn);
}

TEST(ThreadCall, ThrowsTheCallsExceptionOnTheWaitingThread)
{
    QObject context;
    std::atomic<bool> finished = false;
    std::string caught;
    std::jthread worker([&] {
        try {
            runOnThreadOf(&context, [] { throw std::runtime_error("refused"); }, {});
        } catch (const std::runtime_error& error) {
            caught = error.what();
        }
        finish(context, finished);
    });
    spinUntil(finished);
    worker.join();
    EXPECT_EQ(caught, "refused");
}

TEST(ThreadCall, AFiredTokenEndsTheWaitAndTheCallNeverRuns)
{
    QObject context;
    std::stop_source stop;
    bool cancelled = false;
    bool ran = false;
    // The GUI loop is not spun while the worker waits, as when the owner is busy stopping.
    std::jthread worker([&] {
        try {
            runOnThreadOf(&context, [&] { ran = true; }, stop.get_token());
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    stop.request_stop();
    worker.join();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(ran);
}

/*
 * Checks postQueued: calls posted to a QObject from any thread wait until posted events are
 * delivered, then run on the receiver's thread in posting order; a call whose receiver is
 * destroyed first never runs; and a move-only lambda can be posted.
 */
#include "ZephraQtSupport/QueuedCall.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace zephra;

TEST(QueuedCall, RunsLaterOnTheReceiversThreadInTheOrderPosted)
{
    QObject receiver;
    std::vector<int> order;
    std::vector<QThread*> threads;
    {
        // The jthread joins at the end of the block, so its three posts precede the main thread's
        // fourth, which fixes the expected order.
        std::jthread worker([&] {
            for (int index = 0; index < 3; ++index)
                postQueued(&receiver, [&, index] {
                    order.push_back(index);
                    threads.push_back(QThread::currentThread());
                });
        });
    }
    postQueued(&receiver, [&] { order.push_back(3); });
    EXPECT_TRUE(order.empty());
    // Nothing runs until posted events are delivered, forced here for the current thread.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(order, (std::vector<int> { 0, 1, 2, 3 }));
    for (QThread* thread : threads)
        EXPECT_EQ(thread, receiver.thread());
}

TEST(QueuedCall, IsDroppedWhenTheReceiverIsGoneBeforeItRuns)
{
    auto receiver = std::make_unique<QObject>();
    bool ran = false;
    postQueued(receiver.get(), [&] { ran = true; });
    // Destroying the receiver before delivery must discard the pending call.
    receiver.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

TEST(QueuedCall, TakesAMoveOnlyCall)
{
    QObject receiver;
    auto value = std::make_unique<int>(7);
    int seen = 0;
    postQueued(&receiver, [&, value = std::move(value)] { seen = *value; });
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, 7);
}

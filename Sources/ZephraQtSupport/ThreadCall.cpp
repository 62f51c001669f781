/*
 * Runs a call on another object's thread and blocks the caller until the call finishes, or until
 * the stop token fires before it starts. A Shared block, held by both the posted lambda and the
 * waiter, carries the handshake: the lambda marks running, runs the call and records done with any
 * exception, while a cancelled waiter marks abandoned so a later run does nothing.
 */
#include "ZephraQtSupport/ThreadCall.h"

#include "ZephraModelKit/Support/Cancellation.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace zephra {

void runOnThreadOf(QObject* context, const std::function<void()>& call, std::stop_token stop)
{
    // Posting to its own thread and then waiting would never return, since the queued lambda could
    // only run after this wait ends.
    if (QThread::currentThread() == context->thread()) {
        call();
        return;
    }
    struct Shared {
        std::mutex lock;
        std::condition_variable_any changed;
        bool running = false;
        bool done = false;
        bool abandoned = false;
        std::exception_ptr failure;
    };
    // Heap-held rather than on the stack, because the lambda may still run after a cancelled
    // waiter has returned.
    auto shared = std::make_shared<Shared>();
    // `call` may refer to the waiter's frame: it runs only while the waiter waits.
    const std::function<void()>* pending = &call;
    QPointer<QObject> weak(context);
    QMetaObject::invokeMethod(
        context,
        [weak, shared, pending] {
            {
                std::lock_guard lock(shared->lock);
                if (shared->abandoned)
                    return;
                shared->running = true;
            }
            std::exception_ptr failure;
            // If the context is gone, done is still set so the waiter wakes, with no failure to
            // rethrow.
            if (weak) {
                try {
                    (*pending)();
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            std::lock_guard lock(shared->lock);
            shared->done = true;
            shared->failure = failure;
            shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->lock);
    if (!shared->changed.wait(lock, stop, [&] { return shared->done; })) {
        // Read under the lock the lambda takes to set running, so one side wins: either the lambda
        // sees abandoned and skips, or the waiter stays until done.
        if (!shared->running) {
            shared->abandoned = true;
            throw CancellationError();
        }
        // Already running on its thread: it ends soon and uses this frame.
        shared->changed.wait(lock, [&] { return shared->done; });
    }
    if (shared->failure)
        std::rethrow_exception(shared->failure);
}

} // namespace zephra

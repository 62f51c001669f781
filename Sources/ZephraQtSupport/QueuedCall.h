#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace zephra {

// The one way results come back to the GUI thread: runs `call` later on the
// thread of `receiver`, after the calls posted before it, and drops it when
// the receiver is gone by then. The caller must keep `receiver` alive while it
// posts (an owner joins its workers before it goes).
template<typename Receiver, typename Call>
void postQueued(Receiver* receiver, Call&& call)
{
    static_assert(std::is_base_of_v<QObject, Receiver>);
    QPointer<Receiver> weak(receiver);
    QMetaObject::invokeMethod(
        receiver,
        [weak, call = std::forward<Call>(call)]() mutable {
            if (weak)
                call();
        },
        Qt::QueuedConnection);
}

} // namespace zephra

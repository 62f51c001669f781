#pragma once

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace zephra {

// Runs `body` on the thread of `context` from its event loop; dropped when
// `context` is gone by then.
template<typename Body>
void postTo(QObject* context, Body&& body)
{
    QMetaObject::invokeMethod(context, std::forward<Body>(body), Qt::QueuedConnection);
}

} // namespace zephra

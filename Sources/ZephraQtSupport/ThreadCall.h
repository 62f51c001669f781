#pragma once

#include <QObject>

#include <functional>
#include <stop_token>

namespace zephra {

// Runs `call` on the thread of `context` and waits until it has run. From
// that thread itself it runs at once. A fired token ends the wait with
// CancellationError (the call may still run later, or never once `context`
// is gone), so a worker never keeps its owner from stopping. An exception of
// `call` is thrown here, on the waiting thread.
void runOnThreadOf(QObject* context, const std::function<void()>& call, std::stop_token stop);

} // namespace zephra

#pragma once

// The app model's one way off the GUI thread; included by its .cpp files only.

#include "ZephraAppKit/App/AppModel.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QMetaObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace zephra {

template<typename Work, typename Then>
void AppModel::offThread(Work work, Then then)
{
    QPointer<AppModel> self(this);
    m_scope->spawn([self, work = std::move(work), then = std::move(then)](std::stop_token token) mutable {
        auto result = work(token);
        // The model's end joins this body before the object goes, so the
        // posted call runs on a live model or is dropped with it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, then = std::move(then), result = std::move(result)]() mutable {
                if (self)
                    then(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace zephra

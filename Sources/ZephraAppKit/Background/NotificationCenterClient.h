#pragma once

#include "ZephraAppKit/Background/LocalNotice.h"

#include <functional>
#include <string>

namespace zephra {

// The desktop's notification centre. Answers come back on the GUI thread,
// possibly before the call returns; none of the operations fails.
class NotificationCenterClient {
public:
    virtual ~NotificationCenterClient() = default;
    virtual void currentPermission(std::function<void(NotificationPermission)> done) = 0;
    // True when granted; a failed request counts as a refusal.
    virtual void requestPermission(std::function<void(bool)> done) = 0;
    // Shows the notice at once; a failure is absorbed.
    virtual void post(const LocalNotice& notice) = 0;
    // Removes every delivered notice of that thread.
    virtual void removeDelivered(const std::string& thread) = 0;
};

// Used where no notification centre can be reached: everything is denied.
class UnavailableNotifications final : public NotificationCenterClient {
public:
    void currentPermission(std::function<void(NotificationPermission)> done) override { done(NotificationPermission::denied); }
    void requestPermission(std::function<void(bool)> done) override { done(false); }
    void post(const LocalNotice&) override { }
    void removeDelivered(const std::string&) override { }
};

} // namespace zephra

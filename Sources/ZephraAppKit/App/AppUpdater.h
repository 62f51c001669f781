#pragma once

#include "ZephraAppKit/App/UpdateController.h"
#include "ZephraModelKit/JSONValue.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>

namespace zephra {

// The app's single handle on its updater, decided once at creation: a
// controller exists, and starts at once, only when the build names an https
// feed and a public key and this is neither a debug build nor an isolated
// copy; otherwise there is none and nothing is ever fetched. GUI thread.
class AppUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* controller READ controllerObject CONSTANT)

public:
    // `info`: the build's information entries (the feed, the key, the
    // version under "CFBundleShortVersionString"). `downloads`: where archives
    // are kept. `fetch` and `install`: absent for the real ones.
    AppUpdater(const std::optional<JSONObject>& info, bool isolated, bool debugBuild,
        std::filesystem::path downloads, UpdateController::Fetch fetch = {}, UpdateController::Install install = {},
        QObject* parent = nullptr);

    UpdateController* controller() const { return m_controller.get(); }

private:
    QObject* controllerObject() const { return m_controller.get(); }

    std::unique_ptr<UpdateController> m_controller;
};

} // namespace zephra

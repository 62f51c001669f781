/*
 * Builds the update controller from the build's information entries and starts it, or leaves the
 * handle empty when the configuration refuses to start or names no feed. The controller receives
 * the feed, the public key and version text read from the entries, the download folder, and the
 * fetch and install hooks passed in.
 */
#include "ZephraAppKit/App/AppUpdater.h"

#include "ZephraAppKit/App/UpdaterConfig.h"

namespace zephra {

namespace {

// Gives an empty string both when the key is missing and when its value is not a string, so a
// reader of the result cannot tell the two apart.
std::string infoText(const JSONObject& info, std::string_view key)
{
    if (auto* value = info.find(key); value && value->asString())
        return *value->asString();
    return {};
}

} // namespace

AppUpdater::AppUpdater(const std::optional<JSONObject>& info, bool isolated, bool debugBuild,
    std::filesystem::path downloads, UpdateController::Fetch fetch, UpdateController::Install install, QObject* parent)
    : QObject(parent)
{
    // On either early return m_controller stays null, and controller() then reports no updater.
    if (!UpdaterConfig::shouldStart(info, isolated, debugBuild))
        return;
    auto feed = UpdaterConfig::feedURL(info);
    if (!feed)
        return;
    UpdateController::Dependencies dependencies { .feed = *feed };
    dependencies.publicKey = infoText(*info, UpdaterConfig::publicKeyKey);
    dependencies.currentVersion = infoText(*info, "CFBundleShortVersionString");
    dependencies.downloads = std::move(downloads);
    dependencies.fetch = std::move(fetch);
    dependencies.install = std::move(install);
    // The controller is held before it is started.
    m_controller = std::make_unique<UpdateController>(std::move(dependencies));
    m_controller->startUpdater();
}

} // namespace zephra

#pragma once

#include "ZephraAppKit/Reporter/VigilHub.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string_view>

namespace zephra {

class PreferencesStore;

// How the app brings up its reporter hub: make it from the build's
// information (none without an ingest address), let it hear every service
// call, tell it of the app's activation changes and of its quitting, and
// later launch it. GUI thread.
namespace ReporterSetup {

// The hub, listening and wired to `application`'s state changes (active,
// inactive or hidden, and about to quit); none when the build names no
// ingest address, and then nothing is installed.
std::unique_ptr<VigilHub> make(const JSONObject& info, std::shared_ptr<PreferencesStore> preferences,
    const std::filesystem::path& supportDirectory, VigilAccessToken accessToken, QObject* application);

// The same from a hub made elsewhere (tests give every dependency).
void wire(VigilHub& hub, QObject* application);

// What the account session calls when the service refuses to renew its
// token; holds the hub weakly.
std::function<void()> sessionEndedHook(VigilHub& hub);

// The launch step: logs the sign-in state line (when not empty), then starts
// the reporter and its crash scans; the same handle on every call.
std::shared_future<void> launch(VigilHub& hub, std::string_view signInLine);

} // namespace ReporterSetup

} // namespace zephra

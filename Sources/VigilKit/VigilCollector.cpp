/*
 * Wires the reporting pieces together from an info dictionary and injected dependencies; make
 * refuses to build anything without an https ingest URL. The constructor reads or creates the
 * install id, the enabled switch and the reporting start date in defaults. It then builds the log
 * buffer, a queue of at most 20 files and 5 MB, the sender and the engine. Request, blocking and
 * hang hooks turn events into VigilProblems and hand them to the engine through the serial chain
 * or on background threads, while log writes go through m_logQueue. start launches two periodic
 * loops, one saving logs and one flushing the engine. Shared state sits under m_stateLock, and the
 * enabled switch gates almost every entry point.
 */
#include "VigilKit/VigilCollector.h"

#include "ZephraModelKit/Support/HTTPClient.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/UUID.h"
#include "VigilKit/HangWatchdog.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace zephra {

namespace {

// Gives an empty string when the key is missing or is not a string.
std::string infoText(const JSONObject& info, std::string_view key)
{
    if (auto* value = info.find(key); value && value->asString())
        return *value->asString();
    return {};
}

// Gives an empty name when the file cannot be read.
std::string processName()
{
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// "pt_BR" from LC_ALL, LC_MESSAGES or LANG ("pt_BR.UTF-8"), as a locale identifier.
std::string environmentLocale()
{
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string text(value);
        // Cuts the codeset and the modifier: "pt_BR.UTF-8" becomes "pt_BR" and "de_DE@euro"
        // becomes "de_DE".
        text = text.substr(0, text.find_first_of(".@"));
        if (text == "C" || text == "POSIX")
            return "en_US_POSIX";
        return text;
    }
    return "en_US_POSIX";
}

std::string decimal(double value)
{
    // Rounds to the nearest whole number, so 12.6 gives "13".
    return std::to_string(static_cast<long long>(std::llround(value)));
}

} // namespace

// Trims the text, then needs a parsable URL with a non-empty host and the https scheme; there is
// no loopback exception here.
std::optional<URL> VigilCollector::ingestURL(const JSONValue* value)
{
    if (!value || !value->asString())
        return std::nullopt;
    auto trimmed = text::trimmingWhitespaceAndNewlines(*value->asString());
    if (trimmed.empty())
        return std::nullopt;
    auto url = URL::parse(trimmed);
    if (!url)
        return std::nullopt;
    auto host = url->host();
    if (!host || host->empty() || text::lowercased(url->scheme()) != "https")
        return std::nullopt;
    return url;
}

std::optional<std::string> VigilCollector::hardwareModel()
{
    for (const char* path : { "/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model" }) {
        std::ifstream file(path);
        std::string model;
        // Reads up to the first NUL, since device-tree strings end in one, then trims. The first
        // file with a non-empty value wins.
        if (std::getline(file, model, '\0')) {
            model = std::string(text::trimmingWhitespaceAndNewlines(model));
            if (!model.empty())
                return utf8::decodeLossy(model);
        }
    }
    return std::nullopt;
}

std::unique_ptr<VigilCollector> VigilCollector::make(Dependencies dependencies)
{
    auto url = ingestURL(dependencies.info.find("ZephraVigilIngestURL"));
    // Without an acceptable URL no collector exists at all.
    if (!url)
        return nullptr;
    return std::unique_ptr<VigilCollector>(new VigilCollector(dependencies, *url));
}

VigilCollector::VigilCollector(Dependencies& dependencies, URL ingest)
    : m_defaults(dependencies.defaults ? dependencies.defaults : VigilDefaults::inMemory())
    , m_now(dependencies.now ? dependencies.now : defaultClock())
    , m_saveInterval(dependencies.saveInterval)
    , m_flushInterval(dependencies.flushInterval)
{
    const JSONObject& info = dependencies.info;
    std::string install;
    // A stored install id is kept only when it parses as a UUID; otherwise a new one is made and
    // saved.
    if (auto stored = m_defaults->value(installKey); stored && stored->asString() && UUID::parse(*stored->asString())) {
        install = *stored->asString();
    } else {
        install = UUID::random().lowerText();
        m_defaults->set(installKey, install);
    }
    m_logs = std::make_shared<LogBuffer>(500, dependencies.folder / "logs.json");
    std::string locale = dependencies.locale.empty() ? environmentLocale() : dependencies.locale;
    VigilConfig config {
        dependencies.origin,
        infoText(info, "CFBundleShortVersionString"),
        infoText(info, "CFBundleVersion"),
        infoText(info, "ZephraCommit"),
        install,
        VigilReport::Device(clipped(dependencies.os, 100),
            dependencies.model ? std::optional(clipped(*dependencies.model, 100)) : std::nullopt, clipped(locale, 35)),
        dependencies.accessToken,
    };
    auto queue = std::make_shared<ReportQueue>(dependencies.folder / "queue", 20, 5'000'000, m_now);
    std::shared_ptr<ReportSending> sender = dependencies.sender;
    if (!sender)
        sender = std::make_shared<ReportSender>(ingest, std::make_shared<HTTPClient>(), ReportSender::Options { 5.0, false });
    m_engine = std::make_shared<VigilEngine>(std::move(config), std::move(queue), std::move(sender), m_logs, m_now);
    m_appName = infoText(info, "CFBundleExecutable");
    if (m_appName.empty())
        m_appName = processName();

    auto storedSwitch = m_defaults->value(enabledKey);
    // Reporting is on unless defaults hold the bool false: a missing or non-bool value counts as
    // true.
    m_state.enabled = !(storedSwitch && storedSwitch->boolValue()) || *storedSwitch->boolValue();
    if (auto since = m_defaults->value(sinceKey); since && since->doubleValue()) {
        m_state.since = Date::fromSecondsSinceReferenceDate(*since->doubleValue());
    } else {
        // On the first run the start date is now, saved so that later launches keep it.
        m_state.since = m_now();
        m_defaults->set(sinceKey, m_state.since.secondsSinceReferenceDate());
    }
    if (dependencies.watchdog) {
        // The factory is handed onHang as the watcher's callback and may return no watcher.
        if (auto watcher = dependencies.watchdog([this](double seconds) { onHang(seconds); }))
            m_state.watchers.push_back(std::move(watcher));
    }
    if (!m_state.enabled)
        enqueue([engine = m_engine](std::stop_token) { engine->setEnabled(false); });
}

VigilCollector::~VigilCollector()
{
    // Watchers stop first so no new hang arrives, then the engine and the background loops.
    // m_sleep is notified to wake loops that are between runs.
    for (const auto& watcher : watchers())
        watcher->stop();
    m_engine->requestStop();
    m_background.requestStop();
    m_sleep.notify_all();
}

std::vector<std::shared_ptr<VigilWatching>> VigilCollector::watchers() const
{
    std::lock_guard guard(m_stateLock);
    return m_state.watchers;
}

bool VigilCollector::enabled() const
{
    std::lock_guard guard(m_stateLock);
    return m_state.enabled;
}

Date VigilCollector::reportingSince() const
{
    std::lock_guard guard(m_stateLock);
    return m_state.since;
}

std::optional<std::string> VigilCollector::area() const
{
    std::lock_guard guard(m_stateLock);
    return m_state.area;
}

void VigilCollector::setArea(std::optional<std::string> area)
{
    std::lock_guard guard(m_stateLock);
    m_state.area = std::move(area);
}

// Does nothing when the switch already has this value. Turning reporting on moves the start date
// to now. Turning it off stops sending at once, stops the watchers and clears the logs. Watchers
// restart only if start has already run.
void VigilCollector::setEnabled(bool on)
{
    std::optional<Date> since;
    if (on)
        since = m_now();
    bool started;
    {
        std::lock_guard guard(m_stateLock);
        if (m_state.enabled == on)
            return;
        if (since)
            m_state.since = *since;
        m_state.enabled = on;
        started = m_state.started;
    }
    m_defaults->set(enabledKey, on);
    if (since)
        m_defaults->set(sinceKey, since->secondsSinceReferenceDate());
    if (!on)
        m_engine->stopSendingNow();
    enqueue([engine = m_engine, on](std::stop_token) { engine->setEnabled(on); });
    if (on) {
        if (started) {
            for (const auto& watcher : watchers())
                watcher->start();
        }
    } else {
        for (const auto& watcher : watchers())
            watcher->stop();
        m_logQueue.enqueue([logs = m_logs](std::stop_token) { logs->clear(); });
    }
}

MetricKitIntake VigilCollector::metricKitIntake()
{
    // The lambdas capture this, so the intake reads the switch and the start date live and must
    // not outlive the collector.
    return { m_engine, m_logs, m_appName, [this] { return reportingSince(); }, [this] { return enabled(); } };
}

void VigilCollector::watch(std::shared_ptr<VigilWatching> watcher)
{
    bool startNow;
    {
        std::lock_guard guard(m_stateLock);
        m_state.watchers.push_back(watcher);
        // A watcher added later starts at once only when the collector has started and reporting
        // is on.
        startNow = m_state.started && m_state.enabled;
    }
    if (startNow)
        watcher->start();
}

void VigilCollector::loop(std::stop_token token, double seconds, const std::function<void()>& body)
{
    auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    while (!token.stop_requested()) {
        {
            std::unique_lock lock(m_sleepLock);
            // The predicate is always false, so the wait ends only when the period passes or a
            // stop is requested. body is skipped while reporting is off.
            m_sleep.wait_for(lock, token, period, [] { return false; });
        }
        if (token.stop_requested())
            return;
        if (enabled())
            body();
    }
}

bool VigilCollector::start()
{
    bool on;
    {
        std::lock_guard guard(m_stateLock);
        // Only the first call starts anything; later calls return false.
        if (m_state.started)
            return false;
        m_state.started = true;
        on = m_state.enabled;
    }
    if (on) {
        for (const auto& watcher : watchers())
            watcher->start();
    }
    // Saving is queued on m_logQueue so that it stays in order with clear and with the other log
    // writes.
    m_background.spawn([this](std::stop_token token) {
        loop(token, m_saveInterval, [this] { m_logQueue.enqueue([logs = m_logs](std::stop_token) { logs->flushToDisk(); }); });
    });
    m_background.spawn([this](std::stop_token token) { loop(token, m_flushInterval, [this] { m_engine->flush(); }); });
    return true;
}

std::shared_future<void> VigilCollector::enqueue(SerialWork::Job work)
{
    return m_chain.enqueue(std::move(work));
}

void VigilCollector::own(std::function<void(std::stop_token)> body)
{
    m_background.spawn(std::move(body));
}

void VigilCollector::holdSends()
{
    m_engine->holdSends();
}

std::shared_future<void> VigilCollector::releaseSends()
{
    m_engine->endHold();
    // The flush is queued behind the work already in the chain, so problems queued during the hold
    // are reported before it sends.
    return enqueue([engine = m_engine](std::stop_token) { engine->flush(); });
}

void VigilCollector::flush()
{
    if (!enabled())
        return;
    // The flush runs on a background thread of its own, not on the chain.
    m_background.spawn([engine = m_engine] { engine->flush(); });
}

void VigilCollector::saveLogs()
{
    if (!enabled())
        return;
    m_logQueue.enqueue([logs = m_logs](std::stop_token) { logs->flushToDisk(); });
}

void VigilCollector::saveLogsNow()
{
    if (!enabled())
        return;
    // Blocks the caller until the write to disk has run.
    m_logQueue.enqueue([logs = m_logs](std::stop_token) { logs->flushToDisk(); }).wait();
}

void VigilCollector::settle()
{
    m_chain.settle();
    // The empty job returns only after every log job queued before it.
    m_logQueue.enqueue([](std::stop_token) {}).wait();
}

void VigilCollector::log(std::string_view line)
{
    if (enabled())
        m_logs->append(line);
}

void VigilCollector::submit(VigilProblem problem)
{
    enqueue([engine = m_engine, problem = std::move(problem)](std::stop_token) { engine->report(problem); });
}

void VigilCollector::blocking(std::string area, std::string type, std::string message)
{
    if (!enabled())
        return;
    VigilProblem problem;
    problem.kind = VigilReport::Kind::blocking;
    problem.type = std::move(type);
    problem.message = std::move(message);
    problem.area = std::move(area);
    submit(std::move(problem));
}

void VigilCollector::sessionEnded(const std::string& path)
{
    blocking("account.session", "SessionEnded", "401 unauthorized em " + path + " depois de renovar o token");
}

void VigilCollector::sessionRefused()
{
    blocking("account.session", "SessionEnded", "a conta recusou a renovação do token");
}

// There are three cases. A timeout keeps whatever status came back, no status is NoResponse, and
// anything else is reported as "HTTP <status>".
void VigilCollector::request(std::string area, std::string route, std::string method, std::optional<int> status, double durationMs, bool timedOut)
{
    if (!enabled())
        return;
    VigilProblem problem;
    problem.kind = VigilReport::Kind::request;
    if (timedOut) {
        problem.type = "Timeout";
        problem.message = method + " " + route + " não respondeu a tempo";
        problem.status = status;
    } else if (!status) {
        problem.type = "NoResponse";
        problem.message = method + " " + route + " não teve resposta";
    } else {
        problem.type = "HTTP " + std::to_string(*status);
        problem.message = method + " " + route + " respondeu " + std::to_string(*status);
        problem.status = status;
    }
    problem.area = std::move(area);
    problem.route = std::move(route);
    problem.method = std::move(method);
    problem.durationMs = durationMs;
    submit(std::move(problem));
}

// Runs are counted per key. A status outside 5xx ends the run. The first 5xx records 1 and returns
// false, and the second returns true and starts over. Four 503s in a row report on the second and
// the fourth. The map is emptied once it holds over 200 keys, just before a new run is recorded.
bool VigilCollector::secondServerErrorInARow(const std::string& key, int status)
{
    std::lock_guard guard(m_runsLock);
    if (status < 500 || status >= 600) {
        m_serverErrorRuns.erase(key);
        return false;
    }
    auto found = m_serverErrorRuns.find(key);
    int count = found == m_serverErrorRuns.end() ? 0 : found->second;
    if (count + 1 < 2) {
        if (m_serverErrorRuns.size() > 200)
            m_serverErrorRuns.clear();
        m_serverErrorRuns[key] = 1;
        return false;
    }
    m_serverErrorRuns.erase(key);
    return true;
}

void VigilCollector::callFinished(const std::string& path, const std::string& method, std::optional<int> status, double durationMs, bool timedOut)
{
    // Builds a line such as "http GET /a 503 120 ms", or "-" in place of the status when there is
    // none.
    std::string line = "http " + method + " " + path + " " + (status ? std::to_string(*status) : std::string("-")) + " "
        + decimal(durationMs) + " ms";
    if (timedOut)
        line += " (tempo esgotado)";
    bool on = enabled();
    if (on)
        m_logs->append(line);
    // A timeout is reported every time. It does not touch the 5xx run of its key.
    if (timedOut) {
        if (on) {
            VigilProblem problem;
            problem.kind = VigilReport::Kind::request;
            problem.type = "Timeout";
            problem.message = method + " " + path + " não respondeu a tempo";
            problem.area = "request";
            problem.route = path;
            problem.method = method;
            problem.status = status;
            problem.durationMs = durationMs;
            submit(std::move(problem));
        }
        return;
    }
    if (!status)
        return;
    // enabled() is read again, so a switch turned off since the line above reports nothing.
    if (secondServerErrorInARow(method + " " + path, *status) && enabled()) {
        VigilProblem problem;
        problem.kind = VigilReport::Kind::request;
        problem.type = "HTTP " + std::to_string(*status);
        problem.message = method + " " + path + " respondeu " + std::to_string(*status);
        problem.area = "request";
        problem.route = path;
        problem.method = method;
        problem.status = status;
        problem.durationMs = durationMs;
        submit(std::move(problem));
    }
}

void VigilCollector::onHang(double seconds)
{
    std::optional<std::string> area;
    {
        std::lock_guard guard(m_stateLock);
        if (!m_state.enabled)
            return;
        area = m_state.area;
    }
    // The hang is reported on a background thread, so the watchdog's callback returns at once.
    m_background.spawn([engine = m_engine, problem = HangWatchdog::problem(seconds, std::move(area))] { engine->report(problem); });
}

} // namespace zephra

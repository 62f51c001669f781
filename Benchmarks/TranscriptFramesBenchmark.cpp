// Frames of the real session view (the app's SessionView and its transcript,
// from the app's own QML module) over a session of ROWS stored rows, in a
// window of the app's size, under the same scene-graph settings the app runs
// with. Three measures, one per run (Benchmarks/transcript_frames.sh runs
// them under xvfb-run):
//   --measure stream  a 5,000-token answer streamed into the session, at
//                     the pace a fast model keeps (one token per --pace-us);
//                     per frame: its time from the update request to the
//                     swap, the interval between presented frames, and the
//                     GUI thread's CPU time spent on it
//   --measure scroll  the transcript walked from top to bottom a step per
//                     frame; per step: from the scroll to the frame that
//                     shows it, and the GUI thread's CPU time
//   --measure memory  the resident set once the rows are on screen and the
//                     app has settled
// and, for the app's idle-memory run, --store HOME PROJECT: writes a stored
// session of ROWS rows for PROJECT under HOME's session store and exits.
// Frames are timed by frameSwapped, read on whichever thread renders; the GUI
// thread's CPU clock is read there through its clock id, so the GUI thread's
// share is known even when another thread renders.
#include "ZephraAppKit/Design/AppearanceController.h"
#include "ZephraAppKit/Design/ZRFonts.h"
#include "ZephraAppKit/Session/AgentDriver.h"
#include "ZephraAppKit/Session/ApprovalBroker.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraCodeKit/Sessions/SessionStore.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"
#include "ZephraOne/Bridge/ViewServices.h"
#include "Percentile.h"
#include "ProcessMemory.h"
#include "RecordingText.h"

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <pthread.h>
#include <string_view>
#include <vector>

#include <QtQml/qqmlextensionplugin.h>
Q_IMPORT_QML_PLUGIN(ZephraPlugin)

namespace zephra {
namespace {

using benchmarks::residentKilobytes;

constexpr std::array<std::string_view, 36> words = { "a", "função", "retorna", "o", "valor", "do", "arquivo",
    "`config.toml`", "quando", "**não**", "existe", "cache", "então", "lemos", "de", "novo", "teste", "passa",
    "erro", "na", "linha", "42", "\n\n", "\n- ", "\n1. ", "módulo", "`parse()`", "chamada", "resultado", "sessão",
    "projeto", "mudança", "revisão", "ok", "agora", "fim" };

// A transcript of `rows` stored messages (questions and answers of a few
// lines of Markdown), and a turn that streams `tokens` text deltas paced like
// a fast model.
class PacedDriver final : public AgentDriver {
public:
    PacedDriver(int rows, int tokens, std::chrono::microseconds pace)
        : m_rows(rows)
        , m_tokens(tokens)
        , m_pace(pace)
    {
    }
    std::vector<Message> history() override
    {
        benchmarks::RecordingRandom random(7);
        std::vector<Message> messages;
        messages.reserve(static_cast<std::size_t>(m_rows));
        for (int i = 0; i < m_rows; ++i) {
            std::string text = benchmarks::textPiece(random, words);
            if (i % 2) {
                for (std::size_t more = random.below(4); more > 0; --more)
                    text += "\n\n" + benchmarks::textPiece(random, words);
                messages.push_back(Message { Role::assistant, { TextBlock { text } }, std::nullopt });
            } else {
                messages.push_back(Message::user(text));
            }
        }
        return messages;
    }
    AgentResult send(const std::string&, const EventHandler& onEvent, std::stop_token token) override
    {
        benchmarks::RecordingRandom random(11);
        auto next = std::chrono::steady_clock::now();
        std::mutex mutex;
        std::condition_variable_any never;
        for (int i = 0; i < m_tokens && !token.stop_requested(); ++i) {
            onEvent(AgentEvent::text((i ? " " : "") + std::string(words[random.below(words.size())])));
            next += m_pace;
            std::unique_lock lock(mutex);
            never.wait_until(lock, token, next, [] { return false; });
        }
        onEvent(AgentEvent::finished(AgentStopReason::completed()));
        return {};
    }

private:
    int m_rows;
    int m_tokens;
    std::chrono::microseconds m_pace;
};

double seconds(clockid_t clock)
{
    timespec now {};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double loadAverage()
{
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = -1;
        std::fclose(file);
    }
    return load;
}

void printSeries(const char* name, const std::vector<double>& milliseconds)
{
    if (milliseconds.empty()) {
        std::printf("%-26s n=0\n", name);
        return;
    }
    double mean = std::accumulate(milliseconds.begin(), milliseconds.end(), 0.0) / static_cast<double>(milliseconds.size());
    std::printf("%-26s n=%-6zu mean %7.2f  p50 %7.2f  p95 %7.2f  max %7.2f ms\n", name, milliseconds.size(), mean,
        benchmarks::percentile(milliseconds, 0.5), benchmarks::percentile(milliseconds, 0.95),
        *std::max_element(milliseconds.begin(), milliseconds.end()));
}

// Whether the slow steps are a first-use cost or steady: how many steps took
// over 33 ms, and the ten slowest with their step number.
void printSlowest(const std::vector<double>& latency, const std::vector<double>& gui)
{
    std::vector<std::size_t> order(latency.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return latency[a] > latency[b]; });
    auto over = std::count_if(latency.begin(), latency.end(), [](double ms) { return ms > 33; });
    std::printf("steps over 33 ms: %td of %zu; slowest (step: ms, GUI ms):", over, latency.size());
    for (std::size_t i = 0; i < std::min<std::size_t>(10, order.size()); ++i)
        std::printf(" %zu: %.1f %.1f%s", order[i], latency[order[i]], gui[order[i]], i + 1 < std::min<std::size_t>(10, order.size()) ? "," : "\n");
    if (order.empty())
        std::printf("\n");
}

// The presented frames of a window: wall time and the GUI thread's CPU time
// at each frameSwapped, and each frame's time: from the window's update
// request (where polishing, syncing and drawing begin) to its swap. A frame
// time is what the frame cost; the interval between frames also holds the
// wait for the animation timer, which no frame can be faster than.
class FrameLog : private QObject {
public:
    explicit FrameLog(QQuickWindow& window)
    {
        ::pthread_getcpuclockid(::pthread_self(), &m_guiClock);
        m_guiThread = ::pthread_self();
        window.installEventFilter(this);
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] {
            double now = seconds(CLOCK_MONOTONIC);
            std::lock_guard lock(m_mutex);
            ++m_frames;
            if (m_recording)
                m_marks.push_back({ now, seconds(m_guiClock), m_frameStart > 0 ? now - m_frameStart : -1, m_sync.total, m_render.total });
            m_frameStart = 0;
        }, Qt::DirectConnection);
        // The GUI thread's share of syncing and drawing, where it does them
        // (the software scene graph draws on it).
        phase(window, &QQuickWindow::beforeSynchronizing, &QQuickWindow::afterSynchronizing, m_sync);
        phase(window, &QQuickWindow::beforeRendering, &QQuickWindow::afterRendering, m_render);
    }
    struct Mark {
        double wall;
        double gui;
        // Seconds from the update request to the swap; negative when the
        // frame came without one.
        double frame;
        // The GUI thread's CPU seconds so far in syncing and in drawing.
        double sync;
        double render;
    };
    void record(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_recording = on;
        if (on)
            m_marks.clear();
    }
    std::vector<Mark> marks() const
    {
        std::lock_guard lock(m_mutex);
        return m_marks;
    }
    long frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    clockid_t guiClock() const { return m_guiClock; }

private:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest) {
            std::lock_guard lock(m_mutex);
            if (m_frameStart == 0)
                m_frameStart = seconds(CLOCK_MONOTONIC);
        }
        return false;
    }

    struct Phase {
        double start = 0;
        double total = 0;
    };
    void phase(QQuickWindow& window, void (QQuickWindow::*begin)(), void (QQuickWindow::*end)(), Phase& phase)
    {
        QObject::connect(&window, begin, &window, [this, &phase] {
            if (::pthread_equal(::pthread_self(), m_guiThread))
                phase.start = seconds(m_guiClock);
        }, Qt::DirectConnection);
        QObject::connect(&window, end, &window, [this, &phase] {
            if (::pthread_equal(::pthread_self(), m_guiThread) && phase.start > 0) {
                std::lock_guard lock(m_mutex);
                phase.total += seconds(m_guiClock) - std::exchange(phase.start, 0);
            }
        }, Qt::DirectConnection);
    }

    mutable std::mutex m_mutex;
    pthread_t m_guiThread {};
    Phase m_sync;
    Phase m_render;
    double m_frameStart = 0;
    clockid_t m_guiClock {};
    bool m_recording = false;
    long m_frames = 0;
    std::vector<Mark> m_marks;
};

// Runs the GUI thread's events until `done` holds, or fails after `limit`.
// It sleeps between events, as the app's event loop does: the overload of
// processEvents with a time never waits, and a loop around it would count
// its own spinning as the GUI thread's work. A timer wakes it to look at
// the clock.
bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120))
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets the window draw for a while without anything new to show.
void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QQuickItem* transcriptList(QQuickItem* root)
{
    for (auto* item : root->findChildren<QQuickItem*>()) {
        if (QByteArray(item->metaObject()->className()).startsWith("TranscriptView"))
            return item;
    }
    return nullptr;
}

int measureStream(SessionViewModel& model, FrameLog& log, int tokens)
{
    double cpuStart = seconds(log.guiClock());
    double wallStart = seconds(CLOCK_MONOTONIC);
    log.record(true);
    model.submit("continue");
    if (!spinUntil([&] { return !model.isRunning(); }))
        return 1;
    double wall = seconds(CLOCK_MONOTONIC) - wallStart;
    double cpu = seconds(log.guiClock()) - cpuStart;
    // The frame that shows the answer's end.
    settle(100);
    log.record(false);
    auto marks = log.marks();
    std::vector<double> intervals, gui, frames, sync, render, rest;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        intervals.push_back((marks[i].wall - marks[i - 1].wall) * 1000);
        gui.push_back((marks[i].gui - marks[i - 1].gui) * 1000);
        sync.push_back((marks[i].sync - marks[i - 1].sync) * 1000);
        render.push_back((marks[i].render - marks[i - 1].render) * 1000);
        rest.push_back(gui.back() - sync.back() - render.back());
        if (marks[i].frame >= 0)
            frames.push_back(marks[i].frame * 1000);
    }
    std::printf("stream: %d tokens in %.2f s, %zu frames, GUI thread busy %.1f%% of the stream\n", tokens, wall,
        marks.size(), 100 * cpu / wall);
    printSeries("frame time", frames);
    printSeries("frame interval", intervals);
    printSeries("GUI-thread CPU per frame", gui);
    // Where the GUI thread's time goes: the scene graph's drawing and
    // syncing, and the rest (events, the model's changes, bindings, layout).
    printSeries("  of it drawing", render);
    printSeries("  of it syncing", sync);
    printSeries("  of it the rest", rest);
    // The same for the frames at or over the 95th percentile of CPU.
    if (!gui.empty()) {
        double cut = benchmarks::percentile(gui, 0.95);
        double drawing = 0, syncing = 0, others = 0;
        int count = 0;
        for (std::size_t i = 0; i < gui.size(); ++i) {
            if (gui[i] < cut)
                continue;
            drawing += render[i];
            syncing += sync[i];
            others += rest[i];
            ++count;
        }
        std::printf("frames >= p95 CPU (%d): drawing %.2f  syncing %.2f  rest %.2f ms on average\n", count,
            drawing / count, syncing / count, others / count);
    }
    return 0;
}

// With `step` 0, the whole transcript in `steps` steps (a scroll bar dragged
// to the end: every frame shows rows not seen before); otherwise `steps`
// steps of `step` pixels (a mouse wheel).
int measureScroll(QQuickWindow& window, QQuickItem* list, FrameLog& log, int steps, double step = 0)
{
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    settle(300);
    std::vector<double> latency, gui;
    for (int taken = 0; taken < steps; ++taken) {
        double contentHeight = list->property("contentHeight").toDouble();
        double originY = list->property("originY").toDouble();
        double bottom = originY + contentHeight - list->height();
        double y = list->property("contentY").toDouble();
        if (y >= bottom - 0.5)
            break;
        // What is left, shared over the steps still to go (the list's height
        // is an estimate that firms up as rows are laid out).
        double next = std::min(bottom, y + (step > 0 ? step : std::max(list->height() / 4, (bottom - y) / (steps - taken))));
        long before = log.frames();
        double wall = seconds(CLOCK_MONOTONIC);
        double cpu = seconds(log.guiClock());
        // Moved from inside an event's delivery, as a dragged scroll bar's
        // mouse event moves it: items the list lets go of then are deleted
        // once the event returns, not at the end of the run.
        QMetaObject::invokeMethod(list, [&window, list, next] {
            list->setProperty("contentY", next);
            window.update();
        }, Qt::QueuedConnection);
        if (!spinUntil([&] { return log.frames() > before; }, std::chrono::seconds(10)))
            return 1;
        latency.push_back((seconds(CLOCK_MONOTONIC) - wall) * 1000);
        gui.push_back((seconds(log.guiClock()) - cpu) * 1000);
    }
    std::printf("scroll: %zu steps of %s, contentHeight %.0f px\n", latency.size(),
        step > 0 ? qPrintable(QString::number(step) + " px") : "the whole transcript", list->property("contentHeight").toDouble());
    printSeries("scroll to frame", latency);
    printSeries("GUI-thread CPU per step", gui);
    printSlowest(latency, gui);
    return 0;
}

} // namespace
} // namespace zephra

int main(int argc, char** argv)
{
    using namespace zephra;
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption rowsOption("rows", "Stored rows of the session.", "count", "10000");
    QCommandLineOption tokensOption("tokens", "Tokens of the streamed answer.", "count", "5000");
    QCommandLineOption paceOption("pace-us", "Microseconds between two tokens.", "us", "2000");
    QCommandLineOption stepsOption("steps", "Most scroll steps from top to bottom.", "count", "600");
    QCommandLineOption stepOption("step", "Pixels a scroll step (0: the transcript over --steps).", "px", "0");
    QCommandLineOption measureOption("measure", "stream, scroll or memory.", "what", "stream");
    QCommandLineOption storeOption("store", "Write a stored session under this home for the project argument.", "home");
    parser.addOptions({ rowsOption, tokensOption, paceOption, stepsOption, stepOption, measureOption, storeOption });
    parser.addPositionalArgument("project", "With --store: the project of the session.");
    parser.process(application);
    int rows = parser.value(rowsOption).toInt();
    int tokens = parser.value(tokensOption).toInt();
    QString measure = parser.value(measureOption);
    auto driver = std::make_shared<PacedDriver>(rows, tokens, std::chrono::microseconds(parser.value(paceOption).toInt()));

    if (parser.isSet(storeOption)) {
        if (parser.positionalArguments().size() != 1) {
            std::fprintf(stderr, "--store HOME needs the project folder\n");
            return 2;
        }
        std::filesystem::path home = parser.value(storeOption).toStdString();
        SessionStore store(home / ".zephra" / "projects", parser.positionalArguments().front().toStdString());
        auto id = store.create();
        store.append(driver->history(), id);
        std::printf("session %s\n", id.c_str());
        return 0;
    }

    ZRFonts::registerFonts();
    QQuickStyle::setStyle("Basic");
    auto preferences = PreferencesStore::inMemory();
    AppearanceController appearance(preferences);
    ViewEnvironment environment;
    registerViewServices(&appearance, &environment);
    QQmlEngine engine;
    installImageProviders(engine);

    SessionViewModel model(driver, ApprovalBroker::make());
    model.loadState();
    if (!spinUntil([&] { return static_cast<int>(model.items().size()) >= rows; })) {
        std::fprintf(stderr, "the stored rows never arrived\n");
        return 1;
    }

    QQuickWindow window;
    window.resize(1200, 860);
    // As the app's window does: views then make the rows of their cache
    // buffer a slice at a time between frames, not all at once.
    engine.setIncubationController(window.incubationController());
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zephra\nRectangle { color: ZR.background\n property alias view: v\n"
                      " SessionView { id: v; anchors.fill: parent } }",
        QUrl::fromLocalFile(QDir::tempPath() + "/transcript-frames.qml"));
    std::unique_ptr<QObject> root(component.create());
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        std::fprintf(stderr, "SessionView could not be made: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    item->property("view").value<QQuickItem*>()->setProperty("session", QVariant::fromValue<QObject*>(&model));
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1200, 860));
    FrameLog log(window);
    window.show();
    if (!spinUntil([&] { return log.frames() > 0; })) {
        std::fprintf(stderr, "no frame was drawn\n");
        return 1;
    }
    settle(1000);
    auto* list = transcriptList(item);
    if (!list) {
        std::fprintf(stderr, "no transcript list in the session view\n");
        return 1;
    }
    std::printf("rows %d, load %.2f, render loop %s, backend %s\n", static_cast<int>(model.items().size()),
        loadAverage(), qgetenv("QSG_RENDER_LOOP").isEmpty() ? "default" : qgetenv("QSG_RENDER_LOOP").constData(),
        qgetenv("QT_QUICK_BACKEND").isEmpty() ? "default" : qgetenv("QT_QUICK_BACKEND").constData());
    int status = 0;
    if (measure == "stream") {
        status = measureStream(model, log, tokens);
    } else if (measure == "scroll") {
        status = measureScroll(window, list, log, parser.value(stepsOption).toInt(), parser.value(stepOption).toDouble());
    } else if (measure == "memory") {
        // Scrolled through once, as a reader would, then left alone.
        status = measureScroll(window, list, log, 100);
        settle(3000);
        std::printf("resident-kb %ld\n", residentKilobytes());
    } else {
        std::fprintf(stderr, "--measure is stream, scroll or memory\n");
        return 2;
    }
    std::fflush(stdout);
    return status;
}

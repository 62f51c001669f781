/*
 * Builds and drives the floating quick-entry window over the app's shared QQmlEngine. make()
 * creates the QQuickView once, loads the QML view with the services' current quick-entry draft,
 * and wires the view's signals to the draft store, to sending and to hiding. show() makes the
 * window on demand, places it, raises it and gives the field focus on the next event-loop turn.
 * The draft lives in the services' quick entry, so text typed survives hiding and is mirrored into
 * the view when it changes elsewhere.
 */
#include "ZephraOne/Background/QuickEntryPanelController.h"

#include "ZephraAppKit/Background/BackgroundServices.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QTimer>

namespace zephra {

QuickEntryPanelController::QuickEntryPanelController(BackgroundServices& services, QQmlEngine& engine, QObject* parent)
    : QObject(parent)
    , m_services(&services)
    , m_engine(engine)
{
}

QuickEntryPanelController::~QuickEntryPanelController() = default;

bool QuickEntryPanelController::isVisible() const
{
    // False before the first show, since no window exists until make() runs.
    return m_window && m_window->isVisible();
}

void QuickEntryPanelController::make()
{
    // The view uses the app's engine rather than one of its own and has no parent window; the
    // unique_ptr owns it.
    m_window = std::make_unique<QQuickView>(&m_engine, nullptr);
    m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_window->setColor(Qt::transparent);
    // The window takes the QML root item's size, so place() reads the real size once the source is
    // loaded.
    m_window->setResizeMode(QQuickView::SizeViewToRootObject);
    m_window->setTitle(QStringLiteral("Nova pergunta"));
    auto& entry = m_services->quickEntry();
    // Initial properties must be set before setSource, so the root item is created already holding
    // the stored draft.
    m_window->setInitialProperties({{"draft", entry.draftText()}});
    m_window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zephra/Background/QuickEntryView.qml")));
    QQuickItem* view = m_window->rootObject();
    // If the QML fails to load there is no root item: the window exists but stays unwired, and
    // show() sees the null root and returns.
    if (!view)
        return;

    QPointer<BackgroundServices> services = m_services;
    // String-based SIGNAL/SLOT because the view's signals are declared in QML. Each edit in the
    // view writes the draft into the quick entry.
    connect(view, SIGNAL(draftEdited(QString)), &entry, SLOT(setDraftText(QString)));
    connect(&entry, &QuickEntry::draftChanged, view, [view, &entry] {
        // An edit from the view changes the draft and emits draftChanged; the comparison skips
        // writing that same text back, so only changes from elsewhere reach the view.
        if (view->property("draft").toString() != entry.draftText())
            view->setProperty("draft", entry.draftText());
    });
    connect(view, SIGNAL(send()), m_services, SLOT(sendQuickEntry()));
    connect(view, SIGNAL(close()), this, SLOT(hideFromView()));
    // A click elsewhere or another window coming forward hides the panel.
    connect(m_window.get(), &QWindow::activeChanged, this, [this] {
        // Hiding only after the window has once been active keeps an inactive state before
        // activation from closing the panel that was just shown.
        if (m_window->isActive())
            m_wasActive = true;
        else if (m_wasActive && m_window->isVisible())
            hide();
    });
}

void QuickEntryPanelController::show()
{
    // The services are held through a QPointer; once they are destroyed, show does nothing.
    if (!m_services)
        return;
    if (!m_window)
        make();
    if (!m_window->rootObject())
        return;
    // Reset on every show, so a focus loss left over from the previous showing cannot count.
    m_wasActive = false;
    // Placed before show() so the window appears directly at its spot.
    place();
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
    // Next turn, once the window can take the focus, the field takes it.
    QTimer::singleShot(0, this, [this] {
        if (m_window && m_window->rootObject())
            m_window->rootObject()->setProperty("focusToken", ++m_focusToken);
    });
}

void QuickEntryPanelController::hide()
{
    if (m_window)
        m_window->hide();
}

void QuickEntryPanelController::place()
{
    // The screen under the pointer, falling back to the primary screen when the pointer is over no
    // screen.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect visible = screen->availableGeometry();
    QSize size = m_window->size();
    // Example: available area 0,0 1920×1080 and a 600×200 window give x = 960 − 300 = 660 and y =
    // qRound(410.4) − 100 = 310, so the window's centre sits at y 410.
    int x = visible.x() + visible.width() / 2 - size.width() / 2;
    // Qt counts from the top: 62 % from the bottom is 38 % from the top.
    int y = visible.y() + qRound(visible.height() * 0.38) - size.height() / 2;
    m_window->setPosition(x, y);
}

} // namespace zephra

#include "ZephraAppKit/App/SharedGLContext.h"

#include <QGuiApplication>
#include <QOpenGLContext>

#include <memory>

// Qt's own modules (the web engine among them) reach the share context so.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace zephra::SharedGLContext {

namespace {

// The scene graph's backend as Qt Quick picks it (the older name first).
bool drawsInSoftware()
{
    QByteArray backend = qgetenv("QMLSCENE_DEVICE");
    if (backend.isEmpty())
        backend = qgetenv("QT_QUICK_BACKEND");
    return backend == "software";
}

} // namespace

void prepare()
{
    if (!drawsInSoftware())
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

bool ensure()
{
    if (!qGuiApp)
        return false;
    if (QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts))
        return QOpenGLContext::globalShareContext() != nullptr;
    if (!drawsInSoftware())
        return false;
    if (!QOpenGLContext::globalShareContext()) {
        // Kept even where no GL context can be made, as Qt keeps the one it
        // makes for the attribute: the software scene graph never draws with
        // it, and the web engine only asks that there is one. The
        // application owns it; the global goes with it.
        auto context = std::make_unique<QOpenGLContext>();
        context->create();
        QObject::connect(context.get(), &QObject::destroyed, [] { qt_gl_set_global_share_context(nullptr); });
        context->setParent(qGuiApp);
        qt_gl_set_global_share_context(context.release());
    }
    return true;
}

} // namespace zephra::SharedGLContext

// Qt Quick Test for the app's QML components, offscreen, with the same
// module and services the app registers.
#include "ZephraAppKit/App/SharedGLContext.h"
#include "ZephraAppKit/Design/AppearanceController.h"
#include "ZephraAppKit/Design/ZRFonts.h"
#include "ZephraOne/Bridge/ViewServices.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(ZephraPlugin)

namespace {

class Setup : public QObject {
    Q_OBJECT

public:
    // Made before the application: the site view's web engine shares the
    // application's OpenGL context, as in the app.
    Setup() { zephra::SharedGLContext::prepare(); }

public slots:
    void applicationAvailable()
    {
        // Live terminal tabs write their shell start-up files here, not into the user's folders.
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        zephra::ZRFonts::registerFonts();
        QQuickStyle::setStyle("Basic");
        zephra::registerViewServices(&m_appearance, &m_environment);
    }

    void qmlEngineAvailable(QQmlEngine* engine)
    {
        zephra::installImageProviders(*engine);
    }

private:
    zephra::AppearanceController m_appearance { nullptr };
    zephra::ViewEnvironment m_environment;
    QTemporaryDir m_data;
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(ZephraOneQuickTests, Setup)

#include "main.moc"

// The background services with the app's real panel windows, under an X
// server (the CTest test runs them under Xvfb; without a display they skip).
#include "ZephraAppKit/Design/AppearanceController.h"
#include "ZephraAppKit/Design/ZRFonts.h"
#include "ZephraOne/Bridge/ViewServices.h"

#include <QApplication>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(ZephraPlugin)

int main(int argc, char** argv)
{
    qputenv("QSG_RENDER_LOOP", "basic");
    QApplication application(argc, argv);
    zephra::ZRFonts::registerFonts();
    QQuickStyle::setStyle("Basic");
    zephra::AppearanceController appearance {nullptr};
    zephra::ViewEnvironment environment;
    zephra::registerViewServices(&appearance, &environment);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

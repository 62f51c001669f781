/*
 * Finds the app's font folder and registers its font files with Qt's font database:
 * candidateFolders builds the ordered search list, and registerFonts walks it until one folder can
 * be listed.
 */
#include "ZephraAppKit/Design/ZRFonts.h"

#include <QCoreApplication>
#include <QFontDatabase>

#include <cstdlib>
#include <system_error>

namespace zephra::ZRFonts {

std::vector<std::filesystem::path> candidateFolders()
{
    std::vector<std::filesystem::path> folders;
    // applicationDirPath needs a running application object, so the folder beside the executable
    // is only offered once one exists.
    if (QCoreApplication::instance())
        folders.emplace_back(std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / "Fonts");
    if (const char* configured = std::getenv("ZEPHRA_FONTS_DIR"))
        folders.emplace_back(configured);
    // Four levels above this file is the root of the source tree.
    folders.push_back(std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path()
        / "Resources" / "Fonts");
    return folders;
}

std::optional<std::filesystem::path> registerFonts(const std::vector<std::filesystem::path>& candidates)
{
    for (const auto& folder : candidates) {
        std::error_code error;
        std::filesystem::directory_iterator entries(folder, error);
        // A folder that is missing or cannot be read is skipped without an exception.
        if (error)
            continue;
        for (const auto& entry : entries) {
            auto extension = entry.path().extension().string();
            if (extension == ".ttf" || extension == ".otf")
                QFontDatabase::addApplicationFont(QString::fromStdString(entry.path().string()));
        }
        return folder;
    }
    return std::nullopt;
}

} // namespace zephra::ZRFonts

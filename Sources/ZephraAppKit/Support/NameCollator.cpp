/*
 * Makes a case-insensitive collator with numeric digit ordering, in the system locale, or US
 * English where that is C.
 */
#include "ZephraAppKit/Support/NameCollator.h"

#include <QLocale>

namespace zephra {

QCollator nameCollator()
{
    auto locale = QLocale::system();
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

} // namespace zephra

/*
 * Gives each activity state its row title; a value outside the three enumerators falls out of the
 * switch and gets an empty string.
 */
#include "ZephraAppKit/Background/ActivityEntry.h"

namespace zephra {

const char* titleOf(ActivityEntry::State state)
{
    switch (state) {
    case ActivityEntry::State::running:
        return "Executando";
    case ActivityEntry::State::waiting:
        return "Aguardando você";
    case ActivityEntry::State::ready:
        return "Pronta";
    }
    return "";
}

} // namespace zephra

/*
 * Maps a notice category to its identifier and action title, and back again. Any category other
 * than finished counts as attention, and an unknown identifier yields none.
 */
#include "ZephraAppKit/Background/LocalNotice.h"

namespace zephra {

const char* LocalNotice::identifierOf(Category category)
{
    return category == Category::finished ? "zephra.finished" : "zephra.attention";
}

const char* LocalNotice::actionTitleOf(Category category)
{
    return category == Category::finished ? "Abrir" : "Ver";
}

std::optional<LocalNotice::Category> LocalNotice::categoryFrom(std::string_view identifier)
{
    if (identifier == "zephra.finished")
        return Category::finished;
    if (identifier == "zephra.attention")
        return Category::attention;
    return std::nullopt;
}

} // namespace zephra

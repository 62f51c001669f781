#include "ZephraAppKit/Design/MotionTable.h"

#include <array>

namespace zephra {

namespace {

constexpr std::array motions {
    // Toasts and confirmation cards arriving; list items cascading in.
    NamedMotion {"card", 320, 28, 1, 0, 0.2},
    // Menus, submenus, a card answered, and the field chrome's focus ring.
    NamedMotion {"menu", 600, 30, 1, 0, 0.12},
    NamedMotion {"field", 600, 30, 1, 0, 0.12},
    NamedMotion {"cascade", 320, 28, 1, 0, 0.15},
    NamedMotion {"enter", 380, 18, 1, 0, 0.15},
    // A toast going away by itself.
    NamedMotion {"toastOut", 0, 0, 1, 0.35, 0.35},
};

} // namespace

std::span<const NamedMotion> MotionTable::all()
{
    return motions;
}

std::optional<NamedMotion> MotionTable::find(std::string_view name)
{
    for (const auto& motion : motions) {
        if (motion.name == name)
            return motion;
    }
    return std::nullopt;
}

QtSpring MotionTable::qtSpring(const NamedMotion& motion)
{
    if (!motion.isSpring())
        return {};
    return {motion.stiffness * frameSeconds, motion.damping * frameSeconds, motion.mass};
}

} // namespace zephra

#include "ZephraAppKit/Design/MotionTable.h"

#include <array>
#include <cmath>

namespace zephra {

namespace {

constexpr std::array motions {
    // Changes that move the window's layout: the mode switch and the sidebar.
    NamedMotion {"standard", 320, 28, 1, 0, 0.2},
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
    // The spring x'' = (k·(1 − x) − c·x') / m moves by exp(λ·dt), λ = −a ± √(a² − k/m), a = c / 2m.
    // A step of SpringAnimation has determinant 1 − damping and trace
    // 2 − damping − spring·dt: match them to the spring's.
    const double dt = frameSeconds;
    const double a = motion.damping / (2 * motion.mass);
    const double omegaSquared = motion.stiffness / motion.mass - a * a;
    const double decay = std::exp(-a * dt);
    const double trace = omegaSquared >= 0 ? 2 * decay * std::cos(std::sqrt(omegaSquared) * dt)
                                           : 2 * decay * std::cosh(std::sqrt(-omegaSquared) * dt);
    const double damping = 1 - decay * decay;
    return {(2 - damping - trace) / dt, damping, 1};
}

} // namespace zephra

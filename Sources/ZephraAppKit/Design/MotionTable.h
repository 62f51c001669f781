#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace zephra {

// The app's named motions, in one place. Each is a spring (mass, stiffness,
// damping, released from rest), or a plain ease-out where no spring is wanted,
// and the short ease-out that replaces it when the desktop asks for reduced
// motion. Views never pick durations or springs of their own.
struct NamedMotion {
    std::string_view name;
    double stiffness = 0; // 0: no spring, `seconds` of ease-out instead
    double damping = 0;
    double mass = 1;
    double seconds = 0;
    double reducedSeconds = 0;

    bool isSpring() const { return stiffness > 0; }
};

// The parameters of Qt Quick's SpringAnimation that follow a spring. It steps
// velocity += spring·distance − damping·velocity, then value += velocity·16 ms,
// every 16 ms; the parameters are chosen so that one step decays and turns
// exactly as the real spring does over 16 ms (its eigenvalues), which keeps
// the steps on the spring's curve, half a step ahead.
struct QtSpring {
    double spring = 0;
    double damping = 0;
    double mass = 1;
};

class MotionTable {
public:
    static constexpr double frameSeconds = 0.016;

    static std::span<const NamedMotion> all();
    static std::optional<NamedMotion> find(std::string_view name);
    static QtSpring qtSpring(const NamedMotion& motion);
};

} // namespace zephra

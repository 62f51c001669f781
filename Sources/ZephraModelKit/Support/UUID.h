#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zephra {

// A 128-bit identifier; new values are random (version 4).
class UUID {
public:
    UUID(); // all zero
    explicit UUID(std::array<std::uint8_t, 16> bytes)
        : m_bytes(bytes)
    {
    }

    static UUID random();
    // Accepts the 8-4-4-4-12 hex form in either case.
    static std::optional<UUID> parse(std::string_view text);

    std::string upperText() const; // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string lowerText() const;
    const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;

private:
    std::array<std::uint8_t, 16> m_bytes {};
};

// Where new ids come from; tests install a deterministic one.
using UUIDSource = std::function<UUID()>;
UUIDSource defaultUUIDSource();

struct UUIDHash {
    std::size_t operator()(const UUID& id) const;
};

} // namespace zephra

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zephra {

// Which mark a model's provider key gets beside the model's name: one of
// three vector marks (SVG path data in a 24 × 24 box, y down) or a monogram
// on a coloured tile. Drawing is the logo view's.
namespace ProviderMarks {

struct Monogram {
    std::string label;       // one to three characters, drawn in white
    std::uint32_t color = 0; // 0xRRGGBB
    bool operator==(const Monogram&) const = default;
};

struct OpenAI {
    std::string path; // filled black, even-odd
    bool operator==(const OpenAI&) const = default;
};
struct Claude {
    std::string path;
    std::uint32_t color = 0;
    bool operator==(const Claude&) const = default;
};
struct Gemini {
    std::string path; // its colours are the drawing's
    bool operator==(const Gemini&) const = default;
};

using Mark = std::variant<OpenAI, Claude, Gemini, Monogram>;

// The fifteen monogram providers, built once.
const std::map<std::string, Monogram, std::less<>>& monograms();
// Exact, case-sensitive key; absent when the key has no mark.
std::optional<Mark> mark(std::string_view provider);

} // namespace ProviderMarks

} // namespace zephra

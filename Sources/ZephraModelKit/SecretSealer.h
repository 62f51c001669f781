#pragma once

#include <string>
#include <string_view>

namespace zephra {

// Seals bytes for storage and opens them again. `open` is the inverse of
// `seal`; both throw an exception whose what() says what went wrong.
class SecretSealer {
public:
    virtual ~SecretSealer() = default;
    virtual std::string seal(std::string_view bytes) const = 0;
    virtual std::string open(std::string_view sealed) const = 0;
};

} // namespace zephra

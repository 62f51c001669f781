#include "ZephraModelKit/Support/ProcessEnvironment.h"

#include <string_view>

extern char** environ;

namespace zephra {

ProcessEnvironment currentEnvironment()
{
    ProcessEnvironment result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0)
            continue;
        result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return result;
}

} // namespace zephra

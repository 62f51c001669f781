#include "zephra-code/SessionRunner.h"

#include <cstdio>

namespace zephra {

int SessionRunner::run(const CLIOptions&)
{
    std::fputs("zephra-code: sessions are not available in this build yet\n", stderr);
    return 1;
}

} // namespace zephra

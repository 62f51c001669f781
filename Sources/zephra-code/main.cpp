// zephra-code: answers --help, --version and usage errors at once, and hands
// every other action to zephra-code-session beside it, the program that loads
// the engine and its libraries (ICU, curl, the keyring…), whose loading alone
// would take longer than the answer.
#include "zephra-code/CLIArguments.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void errorLine(const std::string& text)
{
    std::string line = "zephra-code: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zephra;
    CLIAction action;
    try {
        action = CLIArguments::parse({ argv + 1, argv + argc });
    } catch (const CLIError& error) {
        errorLine(error.message());
        return 2;
    }
    if (std::holds_alternative<CLIAction::Help>(action.value) || std::holds_alternative<CLIAction::Version>(action.value)) {
        std::string text(std::holds_alternative<CLIAction::Help>(action.value) ? CLIArguments::helpText : CLIArguments::version);
        text += "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    char self[PATH_MAX];
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        errorLine(std::string("cannot find where this program lies: ") + std::strerror(errno));
        return 1;
    }
    std::string path(self, static_cast<std::size_t>(length));
    path = path.substr(0, path.rfind('/') + 1) + "zephra-code-session";
    ::execv(path.c_str(), argv);
    errorLine("cannot start " + path + ": " + std::strerror(errno));
    return 1;
}

// The command line: any arguments (one per NUL-separated piece) give an
// action or a usage error with a message, never another failure, and the
// same arguments give the same answer (the parser reads nothing else).
#include "FuzzSupport.h"

#include "zephra-code/CLIArguments.h"

using namespace zephra;

namespace {

std::variant<CLIAction, CLIError> parsed(const std::vector<std::string>& arguments)
{
    try {
        return CLIArguments::parse(arguments);
    } catch (const CLIError& error) {
        return error;
    } catch (const std::exception& error) {
        fuzz::fail("the parser failed with something other than a usage error");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments;
    std::string_view rest = fuzz::bytes(data, size);
    while (!rest.empty()) {
        auto [argument, after] = fuzz::split(rest);
        arguments.emplace_back(argument);
        if (argument.size() == rest.size())
            break;
        rest = after;
    }
    auto first = parsed(arguments);
    if (auto* error = std::get_if<CLIError>(&first))
        fuzz::require(!error->message().empty(), "a usage error without a message");
    fuzz::require(parsed(arguments) == first, "the same arguments gave another answer");
    return 0;
}

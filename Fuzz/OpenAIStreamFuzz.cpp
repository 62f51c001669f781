// The chat-completions stream assembler, fed one chunk per input line: only
// ProviderErrors may escape, and once finished it stays finished.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Providers/OpenAIStreamAssembler.h"
#include "ZephraModelKit/ProviderError.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input = fuzz::bytes(data, size);
    OpenAIStreamAssembler assembler;
    try {
        while (!input.empty()) {
            auto end = input.find('\n');
            std::string_view line = input.substr(0, end);
            input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
            try {
                assembler.consume(JSONValue::parse(line));
            } catch (const JSONError&) {
            }
        }
        assembler.finish();
        fuzz::require(assembler.isStopped(), "not stopped after finish");
        fuzz::require(assembler.finish().empty(), "a second finish yields events");
    } catch (const ProviderError&) {
    }
    return 0;
}

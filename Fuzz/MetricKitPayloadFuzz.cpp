// The diagnostic-payload reader: it never throws, every problem it makes can
// be reported, and reading the trees by streaming tells the same problems
// (kinds, titles, messages) as reading them from the parsed document.
#include "FuzzSupport.h"

#include "VigilKit/MetricKitParser.h"
#include "VigilKit/StableUUID.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view payload = fuzz::bytes(data, size);
    auto plain = MetricKitParser::parse(payload, "zephra-one", false, std::nullopt, 1000, nullptr);
    auto streamed = MetricKitParser::parse(payload, "zephra-one", true, std::nullopt, 1000, nullptr);
    auto* plainProblems = std::get_if<std::vector<VigilProblem>>(&plain);
    if (plainProblems) {
        for (const auto& problem : *plainProblems) {
            if (!problem.id || !StableUUID::isStrictUUID(*problem.id) || problem.frames.size() > 200)
                fuzz::fail("a problem without a stable id or with too many frames");
        }
    }
    auto* streamedProblems = std::get_if<std::vector<VigilProblem>>(&streamed);
    if (plainProblems && streamedProblems) {
        if (plainProblems->size() != streamedProblems->size())
            fuzz::fail("streaming found another number of problems");
        for (std::size_t i = 0; i < plainProblems->size(); ++i) {
            const auto& a = (*plainProblems)[i];
            const auto& b = (*streamedProblems)[i];
            if (a.kind != b.kind || a.type != b.type || a.message != b.message)
                fuzz::fail("streaming read another problem");
        }
    }
    return 0;
}

// The crash-report reader: it never throws, and what it reads becomes a report
// that encodes and decodes back unchanged, with a strict id and at most 200
// frames.
#include "FuzzSupport.h"

#include "VigilKit/IPSCrashReader.h"
#include "VigilKit/StableUUID.h"
#include "VigilKit/VigilReport.h"

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    IPSCrashReader::App app { "zephra-one", "org.zephraone.app", "1.0", "7" };
    auto crash = IPSCrashReader::parse(fuzz::bytes(data, size), app, Date::fromSecondsSinceReferenceDate(0));
    if (!crash)
        return 0;
    const VigilProblem& problem = crash->problem;
    if (problem.kind != VigilReport::Kind::crash || !problem.id || !StableUUID::isStrictUUID(*problem.id)
        || problem.frames.size() > 200)
        fuzz::fail("a crash without a strict id or with too many frames");
    VigilReport report(*problem.id, "linux", problem.kind, "2026-12-17T00:00:00Z", VigilReport::App("1.0", "7", "abcdef1"),
        "install", std::nullopt, VigilReport::ErrorInfo(problem.type, problem.message, problem.frames), std::nullopt, {});
    std::string json;
    try {
        json = report.encoded();
    } catch (...) {
        fuzz::fail("a crash report cannot be encoded");
    }
    if (VigilReport::decode(json) != report)
        fuzz::fail("a crash report does not read back");
    return 0;
}

/*
 * Names the frames of a crash file by matching each frame's module, through its build id, to a
 * module loaded in this process. It records the load base of every module loaded now under its
 * build id in upper-case hex. For each frame with no name that has a module id and an offset, it
 * rebuilds the address in this process and asks the dynamic linker for the symbol holding it. The
 * name is demangled and clipped to 1000 characters.
 */
#include "VigilKit/CrashSymbolizer.h"

#include "VigilKit/ElfBuildID.h"

#include "ZephraModelKit/Support/Hex.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <string>

namespace zephra::CrashSymbolizer {

namespace {

std::string buildID(const dl_phdr_info* info)
{
    auto id = elfBuildID(info);
    return hex::encode(std::string_view(reinterpret_cast<const char*>(id.data()), id.size()), hex::LetterCase::upper);
}

// Callback for dl_iterate_phdr; returning 0 lets the walk go on over every module. Modules without
// a build id are skipped, and for a repeated id the first base stays because emplace does not
// replace.
int collect(dl_phdr_info* info, std::size_t, void* data)
{
    auto* bases = static_cast<std::map<std::string, std::uintptr_t>*>(data);
    std::string id = buildID(info);
    if (!id.empty())
        bases->emplace(std::move(id), info->dlpi_addr);
    return 0;
}

std::string demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle returns null for a name it cannot read, so the raw name is kept; its buffer
    // comes from malloc, hence std::free.
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = readable ? readable : name;
    std::free(readable);
    return result;
}

} // namespace

void symbolize(std::vector<VigilFrame>& frames)
{
    std::map<std::string, std::uintptr_t> bases;
    dl_iterate_phdr(collect, &bases);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        VigilFrame& frame = frames[i];
        if (frame.function || !frame.binaryUUID || !frame.offset)
            continue;
        auto base = bases.find(*frame.binaryUUID);
        if (base == bases.end())
            continue;
        // A return address points after its call: look up the call itself.
        std::uintptr_t address = base->second + static_cast<std::uintptr_t>(*frame.offset) - (i > 0 ? 1 : 0);
        Dl_info info {};
        if (dladdr(reinterpret_cast<void*>(address), &info) && info.dli_sname)
            frame.function = clipped(demangled(info.dli_sname), 1000);
    }
}

} // namespace zephra::CrashSymbolizer

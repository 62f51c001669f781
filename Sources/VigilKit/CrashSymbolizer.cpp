#include "VigilKit/CrashSymbolizer.h"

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
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        const unsigned char* end = at + header.p_memsz;
        while (at + sizeof(ElfW(Nhdr)) <= end) {
            auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const unsigned char* name = at + sizeof(ElfW(Nhdr));
            const unsigned char* descriptor = name + ((note->n_namesz + 3) & ~3u);
            const unsigned char* next = descriptor + ((note->n_descsz + 3) & ~3u);
            if (next > end)
                break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
                return hex::encode(std::string_view(reinterpret_cast<const char*>(descriptor), note->n_descsz), hex::LetterCase::upper);
            at = next;
        }
    }
    return {};
}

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

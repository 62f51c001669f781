#pragma once

#include <cstring>
#include <link.h>
#include <span>

namespace zephra {

// The GNU build id of a loaded module, read from its note segments in
// memory: empty when it has none. Allocates nothing, so the crash handler
// can list modules with it as well as the symbolizer.
inline std::span<const unsigned char> elfBuildID(const dl_phdr_info* info)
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
                return { descriptor, note->n_descsz };
            at = next;
        }
    }
    return {};
}

} // namespace zephra

#include "VigilKit/CrashSymbolizer.h"

#include "ZephraModelKit/Support/Hex.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>

namespace zephra {
namespace {

// The build id and load bias of the module that holds `address`.
struct Found {
    std::uintptr_t address;
    std::uintptr_t base = 0;
    std::string buildID;
};

int find(dl_phdr_info* info, std::size_t, void* data)
{
    auto* found = static_cast<Found*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        if (header.p_type == PT_LOAD && found->address >= start && found->address < start + header.p_memsz)
            found->base = info->dlpi_addr;
    }
    if (found->base != info->dlpi_addr)
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_NOTE)
            continue;
        auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
        auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
        if (note->n_type == NT_GNU_BUILD_ID) {
            auto* descriptor = at + sizeof(ElfW(Nhdr)) + ((note->n_namesz + 3) & ~3u);
            found->buildID = hex::encode(std::string_view(reinterpret_cast<const char*>(descriptor), note->n_descsz));
            return 1;
        }
    }
    return 1;
}

TEST(CrashSymbolizer, NamesFramesOfModulesLoadedNowAndLeavesTheRest)
{
    Found libc { reinterpret_cast<std::uintptr_t>(&::strtol), 0, {} };
    dl_iterate_phdr(find, &libc);
    ASSERT_FALSE(libc.buildID.empty());
    Dl_info exact {};
    ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&::strtol), &exact));
    std::int64_t offset = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(exact.dli_saddr) - libc.base);

    std::vector<VigilFrame> frames {
        VigilFrame(false, "libc.so.6", std::nullopt, std::nullopt, std::nullopt, std::nullopt, libc.buildID, offset),
        VigilFrame(false, "gone.so", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "00FF", 16),
        VigilFrame(false, "libc.so.6", "kept", std::nullopt, std::nullopt, std::nullopt, libc.buildID, offset),
    };
    CrashSymbolizer::symbolize(frames);
    ASSERT_TRUE(frames[0].function);
    EXPECT_EQ(*frames[0].function, exact.dli_sname);
    EXPECT_FALSE(frames[1].function);
    EXPECT_EQ(frames[2].function, "kept");
}

} // namespace
} // namespace zephra

// The stored form of the sidebar's sections, and of project paths, on any
// bytes: decoding never fails, what decodes writes back to text that decodes
// to the same sections, and any path's stored text reads back to the same
// bytes without ever looking like another absolute path.
#include "FuzzSupport.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraAppKit/App/SidebarSection.h"

#include <string>

using namespace zephra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto [json, tail] = fuzz::split(fuzz::bytes(data, size));
    // An owned copy: a stored path is always a string's bytes, never a view
    // without data.
    std::string path(tail);
    if (auto sections = SidebarSection::decode(json)) {
        auto again = SidebarSection::decode(SidebarSection::encode(*sections));
        if (!again || *again != *sections)
            fuzz::fail("sections do not survive writing and reading back");
    }
    auto stored = ProjectPath::stored(path);
    auto back = ProjectPath::fromStored(stored);
    if (!back || *back != path)
        fuzz::fail("a path does not read back from its stored form");
    if (stored != path && stored.starts_with("/"))
        fuzz::fail("an encoded path looks like a plain absolute path");
    return 0;
}

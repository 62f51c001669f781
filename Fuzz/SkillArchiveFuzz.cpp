// The skill archive installer, given any bytes as an archive: it refuses with
// its own failure, or prepares one skill whose folder lies directly in the
// skills folder under a valid name (no line terminator at its end) and
// writes nothing there before the install; discarding leaves nothing behind.
#include "FuzzSupport.h"

#include "ZephraCodeKit/Skills/SkillArchiveInstaller.h"

#include <fstream>
#include <unistd.h>

using namespace zephra;
namespace fs = std::filesystem;

namespace {

// A scratch folder of this process, removed when it exits.
struct Scratch {
    fs::path path = fs::temp_directory_path() / ("zephra-fuzz-skillarchive-" + std::to_string(::getpid()));
    Scratch()
    {
        fs::remove_all(path);
        fs::create_directories(path / "skills");
    }
    ~Scratch() { fs::remove_all(path); }
};

const fs::path& scratch()
{
    static const Scratch folder;
    return folder.path;
}

bool isEmpty(const fs::path& folder)
{
    return fs::is_empty(folder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path archive = scratch() / "input.zip";
    const fs::path skills = scratch() / "skills";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        auto prepared = SkillArchiveInstaller::prepare(archive, skills, 1 << 20);
        fuzz::require(prepared.destination.parent_path() == skills, "a skill would be installed outside the skills folder");
        std::string name = prepared.destination.filename().string();
        fuzz::require(!name.empty() && name != "." && name != "..", "a skill folder without a name");
        for (char c : name)
            fuzz::require(c != '/' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != '\0',
                "a skill folder name holds a separator or a line terminator");
        fuzz::require(isEmpty(skills), "preparing wrote into the skills folder");
        SkillArchiveInstaller::discard(prepared);
        fuzz::require(!fs::exists(prepared.staging), "discarding left the staging folder");
    } catch (const SkillArchiveFailure&) {
    }
    fuzz::require(isEmpty(skills), "the skills folder is not empty afterwards");
    return 0;
}

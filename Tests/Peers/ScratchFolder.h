#pragma once

#include <filesystem>
#include <string>

namespace zephra::testing {

// A folder for one test, removed afterwards (read-only or not). Made below the
// test's working folder (the build tree), which is outside every folder a
// sandboxed command may write, so that "outside the project" is really
// outside.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Where scratch folders go: the test's working folder, or the home folder
// when that lies in a temporary folder.
std::filesystem::path scratchBase();

// Writes `text` to `path`, making its folders.
void writeText(const std::filesystem::path& path, const std::string& text);
std::string readText(const std::filesystem::path& path);

} // namespace zephra::testing

#pragma once

#include "ZephraCodeKitTests/Shell/ShellTestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace zephra::testing::permissions {

// A fresh folder, removed with everything in it at the end of the test. Its
// path is canonical, so tests can compare resolved paths with it. Made where
// the shell tests make theirs: never in a temporary folder, which the
// sandbox leaves writable and some rules treat apart.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (zephra::testing::scratchBase() / "zephra-perm-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        m_path = std::filesystem::canonical(made ? made : pattern);
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string string() const { return m_path.string(); }

    std::filesystem::path write(const std::string& relative, const std::string& content = "x") const
    {
        auto file = m_path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::filesystem::path folder(const std::string& relative) const
    {
        auto made = m_path / relative;
        std::filesystem::create_directories(made);
        return made;
    }

private:
    std::filesystem::path m_path;
};

} // namespace zephra::testing::permissions

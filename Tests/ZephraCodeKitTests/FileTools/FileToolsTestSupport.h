#pragma once

#include "ZephraCodeKit/Tooling/ToolContext.h"
#include "ZephraCodeKit/Tooling/ToolOutput.h"
#include "ZephraModelKit/JSONValue.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace zephra::filetools {

// A private folder under /tmp for one test, removed afterwards.
class TestFolder {
public:
    TestFolder();
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string operator/(std::string_view relative) const { return (m_path / relative).string(); }

    // Creates parent folders as needed; returns the full path.
    std::string write(std::string_view relative, std::string_view bytes, mode_t mode = 0644) const;
    std::string folder(std::string_view relative) const;
    std::string read(std::string_view relative) const;

private:
    std::filesystem::path m_path;
};

JSONValue object(std::initializer_list<JSONObject::Member> members);

// Sets a file's modification time, in whole seconds since the Unix epoch.
void setModificationTime(const std::string& path, long seconds);
mode_t modeOf(const std::string& path);

std::vector<std::string> lines(std::string_view text);

} // namespace zephra::filetools

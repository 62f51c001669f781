#include "FileToolsTestSupport.h"

#include "ZephraModelKit/Support/AtomicFile.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/time.h>

namespace zephra::filetools {

namespace fs = std::filesystem;

TestFolder::TestFolder()
{
    char pattern[] = "/tmp/zephra-filetools-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TestFolder::~TestFolder()
{
    std::error_code ignored;
    // Tests take permissions away; give them back so everything can go.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_path, ignored);
}

std::string TestFolder::write(std::string_view relative, std::string_view bytes, mode_t mode) const
{
    auto full = m_path / relative;
    fs::create_directories(full.parent_path());
    {
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ::chmod(full.c_str(), mode);
    return full.string();
}

std::string TestFolder::folder(std::string_view relative) const
{
    auto full = m_path / relative;
    fs::create_directories(full);
    return full.string();
}

std::string TestFolder::read(std::string_view relative) const
{
    return readFile(m_path / relative);
}

JSONValue object(std::initializer_list<JSONObject::Member> members)
{
    return JSONValue::object(members);
}

void setModificationTime(const std::string& path, long seconds)
{
    timeval times[2] = { { seconds, 0 }, { seconds, 0 } };
    ::lutimes(path.c_str(), times);
}

mode_t modeOf(const std::string& path)
{
    struct stat info { };
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> result;
    while (true) {
        auto end = text.find('\n');
        result.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return result;
}

} // namespace zephra::filetools

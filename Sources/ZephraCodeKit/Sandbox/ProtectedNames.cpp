#include "ZephraCodeKit/Sandbox/ProtectedNames.h"

#include <algorithm>

namespace zephra::ProtectedNames {

const std::vector<std::string>& folders()
{
    static const std::vector<std::string> names { ".git", ".zephra", ".claude", ".husky", ".vscode", ".idea",
        ".devcontainer", ".cargo", ".yarn", ".mvn" };
    return names;
}

const std::vector<std::string>& files()
{
    static const std::vector<std::string> names { ".gitconfig", ".bashrc", ".bash_profile", ".zshrc", ".zprofile",
        ".profile", ".npmrc", ".mcp.json", ".claude.json" };
    return names;
}

bool isFolder(std::string_view name)
{
    const auto& names = folders();
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isFile(std::string_view name)
{
    const auto& names = files();
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace zephra::ProtectedNames

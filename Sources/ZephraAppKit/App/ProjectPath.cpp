#include "ZephraAppKit/App/ProjectPath.h"

#include "ZephraCodeKit/Sessions/CheckpointStore.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/URL.h"

namespace zephra::ProjectPath {

namespace {

constexpr std::string_view fileScheme = "file://";

} // namespace

std::string standardised(const std::filesystem::path& folder)
{
    return CheckpointStore::standardised(folder);
}

std::string displayName(std::string_view standardisedPath)
{
    // For "/home/u/proj" the name is "proj"; for "/" the part after the slash is empty, so the
    // whole "/" is used.
    auto slash = standardisedPath.rfind('/');
    auto name = slash == std::string_view::npos ? standardisedPath : standardisedPath.substr(slash + 1);
    if (name.empty())
        name = standardisedPath;
    return utf8::decodeLossy(name);
}

std::string stored(std::string_view standardisedPath)
{
    if (utf8::isValid(standardisedPath) && !standardisedPath.starts_with(fileScheme))
        return std::string(standardisedPath);
    return std::string(fileScheme) + percentEncode(standardisedPath);
}

std::optional<std::string> fromStored(std::string_view text)
{
    // Text without the scheme is a plain path and is returned as it is.
    if (!text.starts_with(fileScheme))
        return std::string(text);
    return percentDecode(text.substr(fileScheme.size()));
}

} // namespace zephra::ProjectPath

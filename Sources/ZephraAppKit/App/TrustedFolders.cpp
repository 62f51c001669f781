/*
 * Reads and writes the set of trusted folders kept in the preferences store. Paths are compared in
 * standardised form and written in stored form. Each change reads the current list, edits the set
 * and writes it back whole.
 */
#include "ZephraAppKit/App/TrustedFolders.h"

#include "ZephraAppKit/App/ProjectPath.h"
#include "ZephraCodeKit/Settings/PreferencesStore.h"

#include <algorithm>
#include <vector>

namespace zephra {

TrustedFolders::TrustedFolders(std::shared_ptr<PreferencesStore> defaults)
    : m_defaults(std::move(defaults))
{
}

std::set<std::string> TrustedFolders::read(const PreferencesStore& defaults)
{
    std::set<std::string> paths;
    // A missing key reads as empty, and stored entries that `ProjectPath::fromStored` rejects are
    // skipped.
    for (const auto& stored : defaults.strings(key).value_or(std::vector<std::string> {})) {
        if (auto path = ProjectPath::fromStored(stored))
            paths.insert(std::move(*path));
    }
    return paths;
}

bool TrustedFolders::isTrusted(const PreferencesStore& defaults, const std::filesystem::path& folder)
{
    // The folder is standardised before lookup, so two spellings that standardise alike count as
    // one.
    return read(defaults).contains(ProjectPath::standardised(folder));
}

bool TrustedFolders::isTrusted(const std::filesystem::path& folder) const
{
    return isTrusted(*m_defaults, folder);
}

void TrustedFolders::trust(const std::filesystem::path& folder)
{
    auto paths = read(*m_defaults);
    paths.insert(ProjectPath::standardised(folder));
    write(paths);
}

void TrustedFolders::forget(const std::filesystem::path& folder)
{
    auto paths = read(*m_defaults);
    paths.erase(ProjectPath::standardised(folder));
    write(paths);
}

void TrustedFolders::write(const std::set<std::string>& paths)
{
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const auto& path : paths)
        texts.push_back(ProjectPath::stored(path));
    // The set is ordered by standardised path, so the stored texts are sorted again to keep the
    // written list sorted in its own form.
    std::sort(texts.begin(), texts.end());
    JSONValue::Array array(texts.begin(), texts.end());
    m_defaults->set(key, JSONValue(std::move(array)));
}

} // namespace zephra

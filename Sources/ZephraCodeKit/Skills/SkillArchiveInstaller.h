#pragma once

#include "ZephraCodeKit/Skills/Skill.h"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zephra {

// What the central directory of a ZIP archive says about its entries.
namespace ZipIndex {

struct Entry {
    std::string name; // "/"-separated, as stored
    std::uint64_t uncompressedSize = 0;
    bool isSymlink = false;
    bool operator==(const Entry&) const = default;
};

// Throws SkillArchiveFailure (unreadable) for anything but a plain ZIP.
std::vector<Entry> entries(const std::filesystem::path& archive);

} // namespace ZipIndex

// Why an archive cannot become a skill; the text is for the user.
class SkillArchiveFailure : public std::runtime_error {
public:
    enum class Kind { invalidSkill, unsafeEntry, unreadable, noSkill, manySkills, tooLarge };

    static SkillArchiveFailure invalidSkill(const std::string& message);
    static SkillArchiveFailure unsafeEntry(const std::string& name);
    static SkillArchiveFailure unreadable();
    static SkillArchiveFailure noSkill();
    static SkillArchiveFailure manySkills();
    static SkillArchiveFailure tooLarge();

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    std::string errorDescription() const { return what(); }
    bool operator==(const SkillArchiveFailure& other) const { return m_kind == other.m_kind && m_detail == other.m_detail; }

private:
    SkillArchiveFailure(Kind kind, std::string detail, const std::string& description);
    Kind m_kind;
    std::string m_detail;
};

// Imports a skill from a ".zip" or ".skill" archive: checks it, unpacks it
// into a private staging folder entry by entry (names, links and the bytes
// actually written checked as they are written), parses its SKILL.md, and
// installs it into the skills folder once the caller confirms.
namespace SkillArchiveInstaller {

inline constexpr std::uint64_t defaultMaxBytes = 52428800;

struct Prepared {
    Skill skill; // its directory is already the destination
    bool replaces = false;
    std::filesystem::path destination;
    std::filesystem::path staging;
    std::filesystem::path source;
};

Prepared prepare(const std::filesystem::path& archive, const std::filesystem::path& skillsDirectory,
    std::uint64_t maxBytes = defaultMaxBytes);
// Moves the skill into place; a skill it replaces comes back if that fails.
std::filesystem::path install(const Prepared& prepared);
void discard(const Prepared& prepared);

} // namespace SkillArchiveInstaller

} // namespace zephra

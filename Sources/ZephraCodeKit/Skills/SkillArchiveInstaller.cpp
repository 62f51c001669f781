#include "ZephraCodeKit/Skills/SkillArchiveInstaller.h"

#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraModelKit/Support/FileContent.h"
#include "ZephraModelKit/Support/UTF8.h"
#include "ZephraModelKit/Support/UUID.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <set>
#include <system_error>

namespace zephra {

namespace {

// The central directory of any archive a person would import fits easily;
// a larger file is not read into memory to find it.
constexpr std::size_t maxArchiveBytes = 1u << 30;

std::uint32_t le32(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]))
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16
        | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t le16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at])
        | static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::vector<std::string_view> pieces(std::string_view name)
{
    std::vector<std::string_view> result;
    while (true) {
        std::size_t slash = name.find('/');
        result.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos)
            return result;
        name.remove_prefix(slash + 1);
    }
}

bool isUnsafeName(std::string_view name)
{
    if (name.empty() || name.starts_with("/") || name.find('\\') != std::string_view::npos)
        return true;
    for (auto piece : pieces(name))
        if (piece == "..")
            return true;
    return false;
}

// Finder and resource-fork leftovers, neither counted nor unpacked.
bool isMetadata(std::string_view name)
{
    if (name.starts_with("__MACOSX"))
        return true;
    std::string_view last;
    for (auto piece : pieces(name))
        if (!piece.empty())
            last = piece;
    return last == ".DS_Store";
}

// The top folder holding SKILL.md; empty for a skill at the archive's root.
std::string skillFolder(const std::vector<std::string>& fileNames)
{
    for (const auto& name : fileNames)
        if (name == "SKILL.md")
            return {};
    std::set<std::string> folders;
    for (const auto& name : fileNames) {
        std::vector<std::string_view> parts;
        for (auto piece : pieces(name))
            if (!piece.empty())
                parts.push_back(piece);
        if (parts.size() == 2 && parts[1] == "SKILL.md")
            folders.insert(std::string(parts[0]));
    }
    if (folders.empty())
        throw SkillArchiveFailure::noSkill();
    if (folders.size() > 1)
        throw SkillArchiveFailure::manySkills();
    return *folders.begin();
}

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Unpacks into `folder`, checking every entry as it is written: its name as
// this reader sees it (which may differ from the central directory's), its
// type (links are refused) and the bytes really written against `maxBytes`.
void extract(const std::filesystem::path& archivePath, const std::filesystem::path& folder, std::uint64_t maxBytes)
{
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer)
        throw std::bad_alloc();
    archive_read_support_format_zip(reader.get());
    // Names are checked above and put below `folder` by us, so the target is
    // absolute by design; libarchive still refuses ".." and writing through
    // a link, and never overwrites.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
        throw SkillArchiveFailure::unreadable();

    std::uint64_t written = 0;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            throw SkillArchiveFailure::unreadable();
        const char* pathname = archive_entry_pathname(entry);
        std::string name = pathname ? pathname : "";
        if (isUnsafeName(name))
            throw SkillArchiveFailure::unsafeEntry(name);
        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
            throw SkillArchiveFailure::unsafeEntry(name);
        if (isMetadata(name)) {
            archive_read_data_skip(reader.get());
            continue;
        }
        std::string target = (folder / name).string();
        archive_entry_set_pathname(entry, target.c_str());
        archive_entry_set_perm(entry, type == AE_IFDIR ? 0755 : (archive_entry_perm(entry) & 0100 ? 0755 : 0644));
        // The size an entry declares is not trusted: what is written is
        // counted below instead.
        archive_entry_unset_size(entry);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            throw SkillArchiveFailure::unsafeEntry(name);
        while (true) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            status = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                throw SkillArchiveFailure::unreadable();
            written += size;
            if (written > maxBytes)
                throw SkillArchiveFailure::tooLarge();
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK)
                throw std::runtime_error(name + ": " + (archive_error_string(writer.get()) ?: "could not be written"));
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw std::runtime_error(name + ": " + (archive_error_string(writer.get()) ?: "could not be written"));
    }
}

void removeQuietly(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A rename, or a copy and removal where the two lie on different file systems.
void move(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (!error)
        return;
    if (error != std::errc::cross_device_link)
        throw std::filesystem::filesystem_error("could not move the skill", from, to, error);
    try {
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    } catch (...) {
        removeQuietly(to);
        throw;
    }
    removeQuietly(from);
}

} // namespace

SkillArchiveFailure::SkillArchiveFailure(Kind kind, std::string detail, const std::string& description)
    : std::runtime_error(description)
    , m_kind(kind)
    , m_detail(std::move(detail))
{
}

SkillArchiveFailure SkillArchiveFailure::invalidSkill(const std::string& message)
{
    return { Kind::invalidSkill, message, "O SKILL.md não é válido: " + message + "." };
}
SkillArchiveFailure SkillArchiveFailure::unsafeEntry(const std::string& name)
{
    return { Kind::unsafeEntry, name, "O arquivo tem uma entrada que não é permitida: " + name + "." };
}
SkillArchiveFailure SkillArchiveFailure::unreadable()
{
    return { Kind::unreadable, "", "Não deu para ler o arquivo. Use um .zip ou .skill." };
}
SkillArchiveFailure SkillArchiveFailure::noSkill()
{
    return { Kind::noSkill, "", "O arquivo não tem um SKILL.md (na raiz ou numa pasta)." };
}
SkillArchiveFailure SkillArchiveFailure::manySkills()
{
    return { Kind::manySkills, "", "O arquivo tem mais de uma skill. Importe uma de cada vez." };
}
SkillArchiveFailure SkillArchiveFailure::tooLarge()
{
    return { Kind::tooLarge, "", "A skill passa de 50 MB descompactada." };
}

std::vector<ZipIndex::Entry> ZipIndex::entries(const std::filesystem::path& archive)
{
    std::string bytes;
    try {
        bytes = readFile(archive, maxArchiveBytes);
    } catch (const std::exception&) {
        throw SkillArchiveFailure::unreadable();
    }
    constexpr std::uint32_t endSignature = 0x06054b50;
    constexpr std::uint32_t headerSignature = 0x02014b50;
    if (bytes.size() < 22)
        throw SkillArchiveFailure::unreadable();
    std::size_t lowest = bytes.size() > 65557 ? bytes.size() - 65557 : 0;
    std::optional<std::size_t> end;
    for (std::size_t at = bytes.size() - 22;; --at) {
        if (le32(bytes, at) == endSignature) {
            end = at;
            break;
        }
        if (at == lowest)
            break;
    }
    if (!end)
        throw SkillArchiveFailure::unreadable();
    std::uint16_t count = le16(bytes, *end + 10);
    std::uint32_t offset = le32(bytes, *end + 16);
    if (count == 0xFFFF || offset == 0xFFFFFFFF)
        throw SkillArchiveFailure::unreadable();

    std::vector<Entry> result;
    std::size_t at = offset;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at > bytes.size() || bytes.size() - at < 46 || le32(bytes, at) != headerSignature)
            throw SkillArchiveFailure::unreadable();
        std::size_t nameLength = le16(bytes, at + 28);
        std::size_t extraLength = le16(bytes, at + 30);
        std::size_t commentLength = le16(bytes, at + 32);
        std::size_t total = 46 + nameLength + extraLength + commentLength;
        if (bytes.size() - at < total)
            throw SkillArchiveFailure::unreadable();
        std::uint32_t size = le32(bytes, at + 24);
        if (size == 0xFFFFFFFF)
            throw SkillArchiveFailure::unreadable();
        auto host = static_cast<unsigned char>(bytes[at + 5]);
        std::uint32_t attributes = le32(bytes, at + 38);
        bool symlink = (host == 3 || host == 19) && ((attributes >> 28) & 0xF) == 0xA;
        result.push_back({ utf8::decodeLossy(std::string_view(bytes).substr(at + 46, nameLength)), size, symlink });
        at += total;
    }
    return result;
}

SkillArchiveInstaller::Prepared SkillArchiveInstaller::prepare(
    const std::filesystem::path& archive, const std::filesystem::path& skillsDirectory, std::uint64_t maxBytes)
{
    auto entries = ZipIndex::entries(archive);
    std::uint64_t total = 0;
    std::vector<std::string> fileNames;
    for (const auto& entry : entries) {
        if (isUnsafeName(entry.name) || entry.isSymlink)
            throw SkillArchiveFailure::unsafeEntry(entry.name);
        if (isMetadata(entry.name))
            continue;
        total += entry.uncompressedSize;
        if (total > maxBytes)
            throw SkillArchiveFailure::tooLarge();
        if (!entry.name.ends_with("/"))
            fileNames.push_back(entry.name);
    }
    std::string root = skillFolder(fileNames);

    std::filesystem::path staging = userTemporaryFolder() / ("zephra-skill-" + UUID::random().upperText());
    try {
        auto unpacked = staging / "x";
        std::filesystem::create_directories(unpacked);
        extract(archive, unpacked, maxBytes);

        std::filesystem::path folder = root.empty() ? unpacked : unpacked / root;
        // The index named a SKILL.md that the entries themselves did not hold
        // (their own headers name other files): the archive contradicts itself.
        std::error_code missing;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(folder / "SKILL.md", missing)))
            throw SkillArchiveFailure::unreadable();
        std::string document = readFile(folder / "SKILL.md", maxBytes);
        std::string defaultName = root.empty() ? archive.stem().string() : root;
        Skill skill;
        try {
            skill = Skill::parse(document, defaultName, folder, SkillScope::user);
        } catch (const Skill::ParseError& error) {
            throw SkillArchiveFailure::invalidSkill(error.message());
        }
        std::filesystem::path destination = skillsDirectory / skill.name;
        skill.directory = destination;
        std::error_code error;
        bool replaces = std::filesystem::symlink_status(destination, error).type() != std::filesystem::file_type::not_found;
        return Prepared { std::move(skill), replaces, destination, staging, folder };
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
}

std::filesystem::path SkillArchiveInstaller::install(const Prepared& prepared)
{
    struct StagingRemoval {
        const std::filesystem::path& staging;
        ~StagingRemoval() { removeQuietly(staging); }
    } removal { prepared.staging };

    const auto& destination = prepared.destination;
    std::filesystem::create_directories(destination.parent_path());
    std::error_code error;
    if (std::filesystem::symlink_status(destination, error).type() == std::filesystem::file_type::not_found) {
        move(prepared.source, destination);
        return destination;
    }
    // The earlier copy waits beside the destination, on the same file system,
    // and is removed only once the new one is in place.
    auto previous = destination.parent_path() / (".previous-" + destination.filename().string() + "-" + UUID::random().upperText());
    std::filesystem::rename(destination, previous);
    try {
        move(prepared.source, destination);
    } catch (...) {
        removeQuietly(destination);
        std::error_code restore;
        std::filesystem::rename(previous, destination, restore);
        throw;
    }
    removeQuietly(previous);
    return destination;
}

void SkillArchiveInstaller::discard(const Prepared& prepared) { removeQuietly(prepared.staging); }

} // namespace zephra

/*
 * Exposes composer helpers to QML as const invokables. Each converts QStrings to UTF-8
 * std::strings, calls ComposerTrigger, Attachments, PermissionModeOption or HostPath, and converts
 * the answer back to Qt types. Menu options become QVariantMaps with fixed keys. pastedImage also
 * saves a clipboard image as a PNG in a folder under the user's temporary folder and returns its
 * path. The object holds no state of its own.
 */
#include "ZephraAppKit/Session/ComposerViewSupport.h"

#include "ZephraAppKit/Session/Attachments.h"
#include "ZephraAppKit/Session/ComposerTrigger.h"
#include "ZephraAppKit/Session/PermissionModeOption.h"
#include "ZephraAppKit/Session/SessionViewModel.h"
#include "ZephraCodeKit/Processes/UserTemporaryFolder.h"
#include "ZephraModelKit/ModelProvider.h"
#include "ZephraModelKit/Support/AtomicFile.h"
#include "ZephraModelKit/Support/HostPath.h"
#include "ZephraModelKit/Support/Text.h"
#include "ZephraModelKit/Support/UUID.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <system_error>

namespace zephra {

namespace {

std::string toStd(const QString& text)
{
    return text.toStdString();
}

QString qt(std::string_view text)
{
    // The size is passed explicitly, so the view need not be null-terminated.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariantMap optionMap(const PermissionModeOption& option)
{
    return {
        { "mode", qt(toText(option.mode)) },
        { "title", qt(option.title) },
        { "subtitle", qt(option.subtitle) },
        { "symbol", qt(option.symbol) },
        { "key", qt(option.key) },
    };
}

// A file given as a URL (a chooser's answer, a drop) or as a plain path.
std::optional<std::string> localPath(const QVariant& value)
{
    // A QUrl variant is used as it is. Anything else is parsed from its string. A plain
    // "/tmp/a.txt" has no file scheme, so it falls through to the "/" check below. A relative path
    // is rejected.
    const QUrl url = value.canConvert<QUrl>() && value.typeId() == QMetaType::QUrl ? value.toUrl()
                                                                                 : QUrl(value.toString());
    if (url.isLocalFile())
        return toStd(url.toLocalFile());
    const auto text = value.toString();
    if (text.startsWith('/'))
        return toStd(text);
    return std::nullopt;
}

} // namespace

ComposerViewSupport::ComposerViewSupport(QObject* parent)
    : QObject(parent)
{
}

QVariant ComposerViewSupport::trigger(const QString& text) const
{
    auto found = ComposerTrigger::detect(toStd(text));
    if (!found)
        return {};
    // An empty QVariant when there is no trigger; otherwise a map with kind and query.
    return QVariantMap {
        { "kind", found->kind == ComposerTrigger::Kind::file ? QStringLiteral("file") : QStringLiteral("command") },
        { "query", qt(found->query) },
    };
}

QString ComposerViewSupport::applyFile(const QString& path, const QString& text) const
{
    return qt(ComposerTrigger::applyFile(toStd(path), toStd(text)));
}

QString ComposerViewSupport::applyCommand(const QString& name, const QString& text) const
{
    return qt(ComposerTrigger::applyCommand(toStd(name), toStd(text)));
}

QString ComposerViewSupport::insertCommand(const QString& name, const QString& text) const
{
    return qt(ComposerTrigger::insertCommand(toStd(name), toStd(text)));
}

bool ComposerViewSupport::isEmptyDraft(const QString& text, const QStringList& attachments) const
{
    // The same blank rule as ComposerDrafts::Draft::isEmpty, applied to QML's values.
    return attachments.isEmpty() && text::trimmingWhitespaceAndNewlines(toStd(text)).empty();
}

QString ComposerViewSupport::mention(const QString& file, const QString& base) const
{
    return qt(ComposerTrigger::mention(toStd(file), toStd(base)));
}

QStringList ComposerViewSupport::attach(const QStringList& current, const QVariantList& files, const QString& base) const
{
    // The current order is kept. A file whose mention is already listed is not added again, and
    // entries that are not local paths are skipped.
    QStringList result = current;
    for (const auto& file : files) {
        auto path = localPath(file);
        if (!path)
            continue;
        auto added = qt(ComposerTrigger::mention(*path, toStd(base)));
        if (!result.contains(added))
            result.append(added);
    }
    return result;
}

QStringList ComposerViewSupport::localFiles(const QVariantList& urls) const
{
    QStringList files;
    for (const auto& value : urls) {
        // Only file URLs with a non-empty local path are kept. Anything else is dropped.
        const QUrl url(value.toString());
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files.append(url.toLocalFile());
    }
    return files;
}

QString ComposerViewSupport::attachmentName(const QString& path) const
{
    return qt(Attachments::name(toStd(path)));
}

QString ComposerViewSupport::attachmentKind(const QString& path) const
{
    return qt(Attachments::kind(toStd(path)));
}

QString ComposerViewSupport::attachmentSymbol(const QString& path) const
{
    // Decided from the text alone, without looking at the file system. Example: "Makefile" has no
    // dot, so it gets "folder".
    if (path.endsWith('/') || !path.contains('.'))
        return QStringLiteral("folder");
    return QStringLiteral("doc.text");
}

QVariantList ComposerViewSupport::modeOptions() const
{
    QVariantList list;
    for (const auto& option : PermissionModeOption::menu())
        list.append(optionMap(option));
    return list;
}

QVariantMap ComposerViewSupport::modeOption(const QString& mode) const
{
    auto parsed = permissionModeFromText(toStd(mode));
    // Unknown mode text falls back to the default mode.
    return optionMap(PermissionModeOption::option(parsed.value_or(PermissionMode::defaultMode)));
}

QVariant ComposerViewSupport::modeForKey(const QString& key) const
{
    // An unknown key gives an empty QVariant.
    auto option = PermissionModeOption::option(std::string_view(toStd(key)));
    if (!option)
        return {};
    return optionMap(*option);
}

QVariantList ComposerViewSupport::effortLevels() const
{
    QVariantList list;
    // Listed in the order of allReasoningEfforts.
    for (auto effort : allReasoningEfforts)
        list.append(QVariantMap { { "level", qt(toText(effort)) }, { "title", qt(label(effort)) } });
    return list;
}

QString ComposerViewSupport::effortLabel(const QString& level) const
{
    return qt(SessionViewModel::effortLabel(reasoningEffortFromText(toStd(level))));
}

bool ComposerViewSupport::samePath(const QString& a, const QString& b) const
{
    // An empty path never matches, not even another empty one.
    if (a.isEmpty() || b.isEmpty())
        return false;
    return HostPath::normalized(toStd(a)) == HostPath::normalized(toStd(b));
}

QString ComposerViewSupport::lastComponent(const QString& path) const
{
    return qt(Attachments::name(toStd(path)));
}

QString ComposerViewSupport::pastedImage() const
{
    const auto* clipboard = QGuiApplication::clipboard();
    // A missing clipboard, missing data or data without an image all give an empty string.
    const auto* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data || !data->hasImage())
        return {};
    // Any exception from saving gives an empty string, so QML gets no path and no error.
    try {
        auto kept = keepImage(qvariant_cast<QImage>(data->imageData()), userTemporaryFolder() / "pasted");
        return kept ? qt(kept->string()) : QString();
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::filesystem::path> ComposerViewSupport::keepImage(const QImage& image,
    const std::filesystem::path& folder)
{
    // The PNG is encoded in memory first, so nothing is created on disk when encoding fails.
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    std::filesystem::create_directories(folder);
    // The folder's permissions are replaced with owner-only on every call, even when the folder
    // already existed.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    // The name uses the first 8 characters of a lowercase random UUID, so repeated pastes get
    // different files.
    auto path = folder / ("imagem-" + UUID::random().lowerText().substr(0, 8) + ".png");
    writeFileAtomically(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())), 0600);
    return path;
}

} // namespace zephra

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <filesystem>
#include <optional>

class QImage;

namespace zephra {

// What the composer's views compute rather than draw, for QML (the singleton
// `ComposerSupport`): the trigger being typed and the text a chosen
// suggestion leaves, attachment mentions and their labels, the permission
// modes and effort levels as the menus list them, and pasted pictures kept
// as files so they can be attached like any other file.
class ComposerViewSupport : public QObject {
    Q_OBJECT

public:
    explicit ComposerViewSupport(QObject* parent = nullptr);

    // {kind: "file"|"command", query}, or null without a trigger.
    Q_INVOKABLE QVariant trigger(const QString& text) const;
    Q_INVOKABLE QString applyFile(const QString& path, const QString& text) const;
    Q_INVOKABLE QString applyCommand(const QString& name, const QString& text) const;
    Q_INVOKABLE QString insertCommand(const QString& name, const QString& text) const;

    // True when the draft holds no text beyond white space and no attachment.
    Q_INVOKABLE bool isEmptyDraft(const QString& text, const QStringList& attachments) const;
    // The path to attach for a chosen file or folder (relative inside `base`).
    Q_INVOKABLE QString mention(const QString& file, const QString& base) const;
    // `current` followed by the mentions of `files` it does not hold yet.
    Q_INVOKABLE QStringList attach(const QStringList& current, const QVariantList& files, const QString& base) const;
    // The local files of a drop (text/uri-list); other schemes are ignored.
    Q_INVOKABLE QStringList localFiles(const QVariantList& urls) const;
    Q_INVOKABLE QString attachmentName(const QString& path) const;
    Q_INVOKABLE QString attachmentKind(const QString& path) const;
    // "folder" for a path ending in "/" or without any ".", else "doc.text".
    Q_INVOKABLE QString attachmentSymbol(const QString& path) const;

    // The menu's entries [{mode, title, subtitle, symbol, key}], the entry
    // shown for a mode, and the entry owning a typed key (null when none).
    Q_INVOKABLE QVariantList modeOptions() const;
    Q_INVOKABLE QVariantMap modeOption(const QString& mode) const;
    Q_INVOKABLE QVariant modeForKey(const QString& key) const;

    // [{level, title}] in order; "" is the model's own default ("Auto").
    Q_INVOKABLE QVariantList effortLevels() const;
    Q_INVOKABLE QString effortLabel(const QString& level) const;

    // Both paths in normal form are the same folder.
    Q_INVOKABLE bool samePath(const QString& a, const QString& b) const;
    Q_INVOKABLE QString lastComponent(const QString& path) const;

    // Keeps the clipboard's picture as a PNG in the user's private folder
    // and answers its path; "" when the clipboard holds no picture.
    Q_INVOKABLE QString pastedImage() const;
    // The same for a given picture, into `folder`. Throws on a write failure.
    static std::optional<std::filesystem::path> keepImage(const QImage& image, const std::filesystem::path& folder);
};

} // namespace zephra

#pragma once

#include "ZephraAppKit/Inspector/KeyedListModel.h"
#include "ZephraAppKit/Session/ComposerSuggestion.h"
#include "ZephraCodeKit/Engine/SlashCommandInfo.h"
#include "ZephraModelKit/Support/TaskScope.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zephra {

// The composer's suggestion list: slash commands after a lone "/" word,
// project files after a trailing "@" word. The session's commands are set by
// its owner; files come from the engine, asked off the GUI thread.
class ComposerSuggestions : public QObject {
    Q_OBJECT
    Q_PROPERTY(QAbstractListModel* rows READ rowList CONSTANT)

public:
    // At most `limit` project-relative paths matching the query, best first.
    // Blocking; called on a thread of the model's own.
    using FileSuggester
        = std::function<std::vector<std::string>(const std::string& query, std::size_t limit, std::stop_token)>;
    using Completion = std::function<void(std::vector<ComposerSuggestion>)>;

    static constexpr std::size_t fileLimit = 8;

    explicit ComposerSuggestions(FileSuggester files, QObject* parent = nullptr);
    ~ComposerSuggestions() override;

    // The commands the palette offers (the built-in ones and the engine's).
    void setCommands(std::vector<SlashCommandInfo> commands);
    const std::vector<SlashCommandInfo>& commands() const { return m_commands; }

    // The rows for the composer's whole text, handed to `done` on the GUI
    // thread: empty without a trigger (the engine is not asked). Each call
    // answers on its own.
    void suggestions(const std::string& text, Completion done);
    // Fills `rows` for the text; an answer older than the newest call is
    // dropped.
    Q_INVOKABLE void update(const QString& text);
    // Answers `answered` with the rows for the text ({id, title, subtitle,
    // kind, value} maps). Every call answers, in any order: the caller keeps
    // the answer that still fits its text, and `tag` tells callers apart.
    Q_INVOKABLE void lookUp(const QString& text, const QString& tag);

    const std::vector<ComposerSuggestion>& current() const { return m_rows->rows(); }
    QAbstractListModel* rowList() const { return m_rows.get(); }

    static std::vector<ComposerSuggestion> commandRows(const std::vector<SlashCommandInfo>& commands,
        const std::string& query);
    static std::vector<ComposerSuggestion> fileRows(const std::vector<std::string>& paths);
    static QVariantMap rowMap(const ComposerSuggestion& row);

signals:
    // `rows` holds the answer to the newest `update`.
    void updated();
    void answered(const QString& tag, const QString& text, const QVariantList& rows);

private:
    FileSuggester m_files;
    std::vector<SlashCommandInfo> m_commands;
    std::unique_ptr<KeyedListModel<ComposerSuggestion>> m_rows;
    std::uint64_t m_generation = 0;

    TaskScope m_scope; // last: its end stops and joins the engine queries first
};

} // namespace zephra

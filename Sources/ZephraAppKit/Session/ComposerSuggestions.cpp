/*
 * Turns the composer text into suggestion rows. suggestions() detects the trigger. It filters
 * commands at once from the stored list, but runs a file lookup on the TaskScope with a stop token
 * and posts the rows back to the object's thread through a queued invokeMethod. update() puts only
 * the newest answer into the keyed list model, using a generation counter. lookUp() hands every
 * answer to the answered signal as maps, together with the caller's text and tag.
 */
#include "ZephraAppKit/Session/ComposerSuggestions.h"

#include "ZephraAppKit/Session/BuiltInCommand.h"
#include "ZephraAppKit/Session/CommandPalette.h"
#include "ZephraAppKit/Session/ComposerTrigger.h"

#include <QMetaObject>
#include <QPointer>

namespace zephra {

// The commands start as the built-in entries until setCommands replaces them. The list model is
// keyed by row id, and each role exposes one field to QML by name.
ComposerSuggestions::ComposerSuggestions(FileSuggester files, QObject* parent)
    : QObject(parent)
    , m_files(std::move(files))
    , m_commands(BuiltInCommand::entries())
    , m_rows(std::make_unique<KeyedListModel<ComposerSuggestion>>(
          [](const ComposerSuggestion& row) { return row.id(); },
          std::vector<KeyedListModel<ComposerSuggestion>::Role> {
              { "suggestionID", [](const ComposerSuggestion& row) { return QString::fromStdString(row.id()); } },
              { "title", [](const ComposerSuggestion& row) { return QString::fromStdString(row.title); } },
              { "subtitle", [](const ComposerSuggestion& row) { return QString::fromStdString(row.subtitle); } },
              { "kind",
                  [](const ComposerSuggestion& row) {
                      return QString(row.insertion.kind == ComposerSuggestion::Insertion::Kind::file ? "file"
                                                                                                   : "command");
                  } },
              { "value",
                  [](const ComposerSuggestion& row) { return QString::fromStdString(row.insertion.value); } },
          }))
{
}

ComposerSuggestions::~ComposerSuggestions() = default;

// Replaces the whole list. The rows already shown are not refreshed; the next update or lookUp
// uses the new list.
void ComposerSuggestions::setCommands(std::vector<SlashCommandInfo> commands) { m_commands = std::move(commands); }

std::vector<ComposerSuggestion> ComposerSuggestions::commandRows(const std::vector<SlashCommandInfo>& commands,
    const std::string& query)
{
    std::vector<ComposerSuggestion> rows;
    for (const auto& command : CommandPalette::filter(commands, query)) {
        auto subtitle = command.description;
        // Example: the description "Start" with the hint "<name>" gives "Start · <name>". An empty
        // description gives just the hint.
        if (command.argumentHint && !command.argumentHint->empty())
            subtitle += (subtitle.empty() ? "" : " · ") + *command.argumentHint;
        // The title shows the leading "/", while the insertion holds the bare name.
        rows.push_back({ "/" + command.name, std::move(subtitle), ComposerSuggestion::Insertion::command(command.name) });
    }
    return rows;
}

std::vector<ComposerSuggestion> ComposerSuggestions::fileRows(const std::vector<std::string>& paths)
{
    std::vector<ComposerSuggestion> rows;
    for (const auto& path : paths) {
        // Example: "src/app/main.cpp" gives the title "main.cpp" and the subtitle "src/app".
        // "README" gives an empty subtitle. Only "/" separates parts.
        auto slash = path.rfind('/');
        auto name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
        rows.push_back({ std::move(name), std::move(folder), ComposerSuggestion::Insertion::file(path) });
    }
    return rows;
}

void ComposerSuggestions::suggestions(const std::string& text, Completion done)
{
    auto trigger = ComposerTrigger::detect(text);
    if (!trigger) {
        // With no trigger, or for commands, `done` runs synchronously before suggestions()
        // returns.
        done({});
        return;
    }
    if (trigger->kind == ComposerTrigger::Kind::command) {
        done(commandRows(m_commands, trigger->query));
        return;
    }
    // The QPointer lets the callback check whether the object still exists.
    QPointer<ComposerSuggestions> self(this);
    m_scope.spawn([self, files = m_files, query = trigger->query, done = std::move(done)](
                      std::stop_token token) mutable {
        // The suggester is copied into the task, so a later change to it does not affect a running
        // query. An empty suggester gives no paths.
        auto paths = files ? files(query, fileLimit, token) : std::vector<std::string> {};
        // Once a stop is requested, nothing is posted and `done` is never called for this request.
        if (token.stop_requested())
            return;
        // The model's end joins this body before the object goes, so the
        // posted call either runs on a live model or is dropped with it.
        QMetaObject::invokeMethod(
            self.data(),
            [self, paths = std::move(paths), done = std::move(done)] {
                // The rows are built on the GUI thread, and only while the object still exists.
                if (self)
                    done(fileRows(paths));
            },
            Qt::QueuedConnection);
    });
}

void ComposerSuggestions::update(const QString& text)
{
    // Each call takes a new number. A callback whose number is no longer the newest is dropped.
    // Example: update("@a") gets 1 and update("@ab") gets 2; if the answer for 1 arrives last, it
    // is ignored.
    auto generation = ++m_generation;
    QPointer<ComposerSuggestions> self(this);
    suggestions(text.toStdString(), [self, generation](std::vector<ComposerSuggestion> rows) {
        if (!self || generation != self->m_generation)
            return;
        self->m_rows->replace(rows);
        emit self->updated();
    });
}

QVariantMap ComposerSuggestions::rowMap(const ComposerSuggestion& row)
{
    // Uses the same fields as the list roles, but the key is "id" here where the role is
    // "suggestionID".
    const bool file = row.insertion.kind == ComposerSuggestion::Insertion::Kind::file;
    return {
        { "id", QString::fromStdString(row.id()) },
        { "title", QString::fromStdString(row.title) },
        { "subtitle", QString::fromStdString(row.subtitle) },
        { "kind", file ? QStringLiteral("file") : QStringLiteral("command") },
        { "value", QString::fromStdString(row.insertion.value) },
    };
}

void ComposerSuggestions::lookUp(const QString& text, const QString& tag)
{
    QPointer<ComposerSuggestions> self(this);
    // No generation check here: every call is answered. The text and tag are sent back so callers
    // can match the answer to their request.
    suggestions(text.toStdString(), [self, text, tag](std::vector<ComposerSuggestion> rows) {
        if (!self)
            return;
        QVariantList list;
        for (const auto& row : rows)
            list.append(rowMap(row));
        emit self->answered(tag, text, list);
    });
}

} // namespace zephra

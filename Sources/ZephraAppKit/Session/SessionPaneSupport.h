#pragma once

#include "ZephraModelKit/JSONValue.h"

#include <QObject>
#include <QTimer>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace zephra {

class PreferencesStore;

// What every session pane shares: the side columns the user wants (kept in
// the preferences, so a choice in one pane holds for all), how a pane's width
// is shared between its columns, and the pane's own inspector model.
class SessionPaneSupport : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showCards READ showCards WRITE setShowCards NOTIFY showCardsChanged)
    Q_PROPERTY(bool showTerminalPane READ showTerminalPane WRITE setShowTerminalPane NOTIFY showTerminalPaneChanged)
    Q_PROPERTY(double terminalWidth READ terminalWidth WRITE setTerminalWidth NOTIFY terminalWidthChanged)

public:
    static constexpr const char* cardsKey = "zephra.panel.cards";
    static constexpr const char* terminalKey = "zephra.panel.terminal";
    static constexpr const char* terminalWidthKey = "zephra.panel.terminalWidth";

    // Without a store the choices last as long as the object (previews, tests).
    explicit SessionPaneSupport(std::shared_ptr<PreferencesStore> preferences = nullptr, QObject* parent = nullptr);
    ~SessionPaneSupport() override;
    void usePreferences(std::shared_ptr<PreferencesStore> preferences);
    // Writes a width still waiting for its drag to rest.
    void flush();

    bool showCards() const { return m_showCards; }
    void setShowCards(bool show);
    bool showTerminalPane() const { return m_showTerminalPane; }
    void setShowTerminalPane(bool show);
    double terminalWidth() const { return m_terminalWidth; }
    void setTerminalWidth(double width);

    // {cardsShown, terminalBeside, terminalRoom, terminalShownWidth, terminalCanSitBeside}
    Q_INVOKABLE QVariantMap layout(double available, bool wide, bool cards, bool terminal, double terminalWidth) const;
    // The inspector of a session (a session view model) over the project
    // folder, owned by `owner`; null for anything that is not a session.
    Q_INVOKABLE QObject* makeInspector(QObject* session, const QString& project, QObject* owner) const;

signals:
    void showCardsChanged();
    void showTerminalPaneChanged();
    void terminalWidthChanged();

private:
    void load();
    void store(const char* key, JSONValue value) const;

    std::shared_ptr<PreferencesStore> m_preferences;
    bool m_showCards = true;
    bool m_showTerminalPane = false;
    double m_terminalWidth = 560;
    // A dragged divider changes the width on every pointer move; the file is
    // written once the drag rests.
    QTimer m_widthWrite;
};

} // namespace zephra

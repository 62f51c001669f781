#pragma once

#include "ZephraAppKit/Terminal/TerminalScreen.h"
#include "ZephraCodeKit/Settings/HostTools.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQuickPaintedItem>

#include <array>
#include <optional>
#include <vector>

namespace zephra {

class TerminalSession;

// One terminal tab on screen: draws the tab's emulator state (cells, colours,
// attributes, wide characters, cursor, scroll-back and selection) and turns
// keystrokes, pastes and mouse actions into bytes for the tab. The state
// belongs to the tab, so showing a tab again replays nothing. Keys: Ctrl+Shift+C
// copies the selection, Ctrl+Shift+V pastes, Shift+PageUp/PageDown scroll,
// Ctrl+click opens an http(s) link; Shift with the mouse selects even when the
// program listens to the mouse.
class TerminalHostView : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QObject* session READ sessionObject WRITE setSessionObject NOTIFY sessionChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(bool interactive READ interactive WRITE setInteractive NOTIFY interactiveChanged)
    Q_PROPERTY(int columns READ columns NOTIFY gridChanged)
    Q_PROPERTY(int rows READ rows NOTIFY gridChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)

public:
    struct Theme {
        QColor background;
        QColor foreground;
        QColor cursor;
        QColor selection;
        const std::array<QColor, 16>* palette = nullptr;
    };

    static constexpr double fontPixelSize = 12;

    explicit TerminalHostView(QQuickItem* parent = nullptr);
    ~TerminalHostView() override;

    QObject* sessionObject() const;
    void setSessionObject(QObject* session);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    bool interactive() const { return m_interactive; }
    void setInteractive(bool interactive);
    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    bool hasSelection() const { return m_selection.has_value(); }

    // The theme of an appearance; the palettes are made once per process.
    static const Theme& theme(bool dark);
    static QColor color(const TerminalScreen::Color& color, bool foreground, const Theme& theme);

    // Selects from one screen cell to another (rows of the visible screen).
    Q_INVOKABLE void select(int startRow, int startColumn, int endRow, int endColumn);
    Q_INVOKABLE QString selectedText() const;
    Q_INVOKABLE void copySelection() const;
    // Types a text as a paste into the tab.
    Q_INVOKABLE void paste(const QString& text);
    // The visible rows as text, one line each.
    Q_INVOKABLE QString visibleText() const;

    // How links are opened; tests put a recorder here.
    void setLauncher(HostTools::Launcher launcher) { m_launcher = std::move(launcher); }

    void paint(QPainter* painter) override;

signals:
    void sessionChanged();
    void darkChanged();
    void interactiveChanged();
    void gridChanged();
    void selectionChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A place in the whole text: lines of the scroll-back first, then the screen's rows.
    struct Place {
        long long line = 0;
        int column = 0;
        auto operator<=>(const Place&) const = default;
    };
    struct Selection {
        Place anchor;
        Place extent;
    };

    const TerminalScreen* screen() const;
    std::vector<TerminalScreen::Cell> lineCells(long long line) const;
    long long firstVisibleLine() const;
    Place placeAt(QPointF point) const;
    void updateGrid();
    void send(const std::string& bytes);
    bool reportsMouse(const QMouseEvent* event) const;
    void scrollBy(long long lines);
    void openLinkAt(Place place);
    void drawLine(QPainter& painter, const std::vector<TerminalScreen::Cell>& cells, long long line, double y,
        const Theme& theme) const;
    bool selected(long long line, int column) const;

    QPointer<TerminalSession> m_session;
    QMetaObject::Connection m_screenConnection;
    bool m_dark = false;
    bool m_interactive = true;
    QFont m_font;
    double m_cellWidth = 7;
    double m_cellHeight = 15;
    double m_ascent = 12;
    int m_columns = 0;
    int m_rows = 0;
    long long m_scrollOffset = 0; // lines above the live screen's top
    std::optional<Selection> m_selection;
    bool m_selecting = false;
    int m_pressedButton = 0; // a button reported to the program
    HostTools::Launcher m_launcher = HostTools::backgroundLauncher();
};

} // namespace zephra

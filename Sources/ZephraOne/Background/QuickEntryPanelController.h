#pragma once

#include "ZephraAppKit/Background/QuickEntryPanelView.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;
class QQuickView;

namespace zephra {

class BackgroundServices;

// The floating quick-entry panel: a frameless window that stays on top,
// made on the first show and afterwards only hidden and shown again. It opens
// on the screen under the pointer, centred, its centre at 62 % of the screen's
// usable height from the bottom, and hides when it loses the focus.
class QuickEntryPanelController final : public QObject, public QuickEntryPanelView {
    Q_OBJECT
public:
    QuickEntryPanelController(BackgroundServices& services, QQmlEngine& engine, QObject* parent = nullptr);
    ~QuickEntryPanelController() override;

    bool isVisible() const override;
    void show() override;
    void hide() override;

    QQuickView* window() const { return m_window.get(); }

private slots:
    void hideFromView() { hide(); }

private:
    void make();
    void place();

    QPointer<BackgroundServices> m_services;
    QQmlEngine& m_engine;
    std::unique_ptr<QQuickView> m_window;
    int m_focusToken = 0;
    bool m_wasActive = false;
};

} // namespace zephra

#pragma once

namespace zephra {

// The floating quick-entry panel as the services drive it; the app's window implements it.
class QuickEntryPanelView {
public:
    virtual ~QuickEntryPanelView() = default;
    virtual bool isVisible() const = 0;
    // Shows it (also when already shown), placed and with the field focused.
    virtual void show() = 0;
    virtual void hide() = 0;
};

} // namespace zephra

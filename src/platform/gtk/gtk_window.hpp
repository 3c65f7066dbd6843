/*
 * Declares the GTK implementation of the player's Window: one top-level GtkWindow that owns a
 * WebkitView. It mirrors the window manager's state in flags set by static signal handlers,
 * remembers the press a drag needs, and holds each signal connection as a handle so teardown can
 * cut them in a set order.
 */
#pragma once

#include "core/desktop.hpp"
#include "platform/gtk/gobject_handles.hpp"
#include "platform/gtk/webkit_view.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>

namespace nth::gtk {

// One top-level GtkWindow holding one webview. Every operation runs on the GTK main thread.
class GtkPlayerWindow final : public Window {
  public:
    GtkPlayerWindow(const AppConfig& config, const WindowSettings& settings,
                    const WebviewSetup& webview, std::function<void()> onDestroyed);
    ~GtkPlayerWindow() override;

    GtkWindow* gtkWindow() const { return window_; }
    bool iconified() const { return iconified_; }
    bool destroyed() const { return destroyed_; }

    const std::string& label() const override { return label_; }
    std::string currentUrl() const override { return view_->currentUrl(); }
    Result<void> navigate(const std::string& url) override;

    Result<void> show() override;
    Result<void> hide() override;
    Result<void> setFocus() override;
    Result<void> minimize() override;
    Result<void> close() override;
    Result<void> setLogicalSize(LogicalSize size) override;
    Result<void> setAlwaysOnTop(bool onTop) override;
    Result<void> startDragging() override;
    Result<void> toggleMaximize() override;
    WindowSnapshot snapshot() const override;

  private:
    void applyMinimumSize(LogicalSize minimum);
    bool minimised() const;
    void placeCentred(const WindowSettings& settings);

    static gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void onDestroy(GtkWidget*, gpointer self);
    static void onEventsPaused(GdkFrameClock*, gpointer self);
    static void onEventsResumed(GdkFrameClock*, gpointer self);

    std::string label_;
    // The minimum from the settings. setLogicalSize lowers the applied hint below it for small
    // sizes and restores it from here.
    LogicalSize configuredMinimum_;
    std::unique_ptr<WebkitView> view_;
    // Holds one reference of its own from construction to the end of the destructor, so it stays
    // valid after a destroy.
    GtkWindow* window_ = nullptr;
    std::function<void()> onDestroyed_;
    // iconified_, maximized_ and fullscreen_ change only in onWindowState, so they lag behind
    // requests until the window manager answers. keepAbove_ records the last request instead.
    bool iconified_ = false;
    bool maximized_ = false;
    bool fullscreen_ = false;
    bool keepAbove_ = false;
    // Set by the destroy signal; every action fails with the window-gone error once it is true.
    bool destroyed_ = false;

    // The press that a drag starts from: begin_move_drag needs its button, position and time.
    struct Press {
        guint button = 0;
        gint rootX = 0;
        gint rootY = 0;
        guint32 time = 0;
    };
    // Empty unless a button is down: set on a press, cleared on a release and after a drag starts.
    std::optional<Press> lastPress_;

    // All six are disconnected explicitly in the destructor before the widget is destroyed.
    SignalConnection buttonPress_;
    SignalConnection buttonRelease_;
    SignalConnection windowState_;
    SignalConnection destroy_;
    SignalConnection eventsPaused_;
    SignalConnection eventsResumed_;
};

} // namespace nth::gtk

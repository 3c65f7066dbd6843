#include "core/desktop.hpp"
#include "platform/gtk/gtk_window.hpp"

#include <gtk/gtk.h>

#include <map>

namespace nth {

namespace gtk {

class GtkDesktopBackend final : public DesktopBackend {
  public:
    explicit GtkDesktopBackend(const AppConfig& config) : config_(config) {}

    Result<void> initialize() override {
        if (!gtk_init_check(nullptr, nullptr))
            return Error{"cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)"};
        g_set_prgname(config_.package.name.c_str());
        g_set_application_name(config_.identity.productName.c_str());
        return success();
    }

    Result<Window*> createWindow(const WindowSettings& settings,
                                 const WebviewSetup& webview) override {
        if (windows_.count(settings.label))
            return Error{"a window named '" + settings.label + "' exists already"};
        auto window = std::make_unique<GtkPlayerWindow>(config_, settings, webview,
                                                        [this] { onWindowDestroyed(); });
        Window* created = window.get();
        windows_.emplace(settings.label, std::move(window));
        return created;
    }

    Window* window(std::string_view label) override {
        auto found = windows_.find(std::string(label));
        if (found == windows_.end() || found->second->destroyed())
            return nullptr;
        return found->second.get();
    }

    Result<TrayIcon*> addTray(TrayDescription) override {
        return Error{"the notification-area icon is not available yet"};
    }

    int run(std::function<void()> onStarted) override {
        onStarted_ = std::move(onStarted);
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                static_cast<GtkDesktopBackend*>(self)->onStarted_();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        gtk_main();
        return exitCode_;
    }

    bool quit(int exitCode) override {
        if (gtk_main_level() == 0)
            return false;
        exitCode_ = exitCode;
        gtk_main_quit();
        return true;
    }

    void shutdown() override {
        for (auto& [label, window] : windows_)
            if (!window->destroyed())
                (void)window->hide();
        // Let the window system see the hide before the process goes.
        gdk_display_flush(gdk_display_get_default());
    }

  private:
    void onWindowDestroyed() {
        for (auto& [label, window] : windows_)
            if (!window->destroyed())
                return;
        // The last window is gone: nothing keeps the player alive, not even a tray icon.
        quit(0);
    }

    const AppConfig& config_;
    std::map<std::string, std::unique_ptr<GtkPlayerWindow>> windows_;
    std::function<void()> onStarted_;
    int exitCode_ = 0;
};

} // namespace gtk

std::unique_ptr<DesktopBackend> makeDesktopBackend(const AppConfig& config) {
    return std::make_unique<gtk::GtkDesktopBackend>(config);
}

} // namespace nth

#include "core/desktop.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/tray_icons.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <vector>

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

    Result<TrayIcon*> addTray(TrayDescription description) override {
        unsigned number = static_cast<unsigned>(trays_.size()) + 1;
        GError* error = nullptr;
        auto bus = GObjectRef<GDBusConnection>::adopt(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        GErrorPtr busError(error);
        std::string reasons;
        if (bus) {
            // The bus going away later must not take the player with it.
            g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
            // Without a watcher, a desktop that has an XEmbed tray shows that one; where there is
            // no other kind of tray the item goes on the bus and waits for a watcher.
            if (!xembedTrayPossible() || statusNotifierWatcherPresent(bus.get())) {
                auto item = makeStatusNotifierItem(bus.get(), description, number);
                if (item)
                    return keep(std::move(*item));
                reasons = item.error().message;
            }
        } else {
            reasons = std::string("no session bus: ") + busError->message;
        }
        auto icon = makeXembedTrayIcon(description, number);
        if (icon)
            return keep(std::move(*icon));
        // Neither kind of icon can be put up: this error fails the set-up step and the player
        // ends with 101, as for any other part of the player that cannot be built.
        return Error{"cannot put an icon into the notification area: " +
                     (reasons.empty() ? "" : reasons + "; ") + icon.error().message};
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

    std::string runtimeVersion() const override {
        return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
               std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version());
    }

    bool quit(int exitCode) override {
        if (gtk_main_level() == 0)
            return false;
        exitCode_ = exitCode;
        gtk_main_quit();
        return true;
    }

    void shutdown() override {
        for (auto& tray : trays_)
            tray->remove();
        for (auto& [label, window] : windows_)
            if (!window->destroyed())
                (void)window->hide();
        // Let the window system see the hide before the process goes.
        gdk_display_flush(gdk_display_get_default());
    }

  private:
    TrayIcon* keep(std::unique_ptr<TrayIcon> tray) {
        trays_.push_back(std::move(tray));
        return trays_.back().get();
    }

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
    std::vector<std::unique_ptr<TrayIcon>> trays_;
};

} // namespace gtk

std::unique_ptr<DesktopBackend> makeDesktopBackend(const AppConfig& config) {
    return std::make_unique<gtk::GtkDesktopBackend>(config);
}

} // namespace nth

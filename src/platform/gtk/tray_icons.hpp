#pragma once

// The two kinds of notification-area icon the GTK backend can put up: a StatusNotifierItem on the
// session bus, for the panels that host one, and the older XEmbed system-tray icon for the rest.

#include "core/desktop.hpp"

#include <gio/gio.h>
#include <memory>

namespace nth::gtk {

// Whether a StatusNotifierWatcher (a panel that shows such items) is on the bus now.
bool statusNotifierWatcherPresent(GDBusConnection* bus);

// Exports the item and its menu on the bus and registers it with the watcher, now and whenever a
// watcher appears later. number tells this process's icons apart in the bus name.
Result<std::unique_ptr<TrayIcon>>
makeStatusNotifierItem(GDBusConnection* bus, const TrayDescription& description, unsigned number);

// Whether this display can have an XEmbed system tray at all (X11 only).
bool xembedTrayPossible();

// A GtkStatusIcon: needs an X11 display; it shows once a system-tray host embeds it.
Result<std::unique_ptr<TrayIcon>> makeXembedTrayIcon(const TrayDescription& description,
                                                     unsigned number);

// Calls a host handler from a C callback: nothing the handler throws may unwind into GLib.
template <class Handler, class... Args>
void deliverToHost(const Handler& handler, const Args&... args) noexcept {
    if (!handler)
        return;
    try {
        handler(args...);
    } catch (...) {
        // A tray click has nobody to report to; the next click tries again.
    }
}

} // namespace nth::gtk

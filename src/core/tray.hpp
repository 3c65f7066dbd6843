#pragma once

// The notification-area icon and its two-item menu: the user's way back to a window the page has
// hidden, and a way to end the player without the page.

#include "core/application.hpp"
#include "core/desktop.hpp"
#include "core/result.hpp"

#include <string>

namespace nth {

// Puts the icon with its menu into the notification area. Called once by the set-up step; its
// error makes the set-up step fail.
Result<void> buildTray(Application& app);

// A choice from the tray menu: "show" reveals the main window, "quit" ends the player.
void onTrayMenuEvent(Application& app, const std::string& itemId);

// A mouse event over the icon: a release of the left button reveals the main window.
void onTrayIconEvent(Application& app, const TrayIconEvent& event);

// Shows the main window and brings it to the front; a minimised window stays minimised.
void revealMainWindow(Application& app);

} // namespace nth

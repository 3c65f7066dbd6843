#include "core/tray.hpp"

#include <cstdio>
#include <cstdlib>

namespace nth {

namespace {

// The tooltip is the product's name, but it is the tray's own text: renaming the product in the
// configuration does not change it.
constexpr const char* trayTooltip = "NovaTideHum Player";

std::vector<TrayMenuItem> trayMenu() {
    return {
        {"show", "Show Player", true, std::nullopt},
        {"quit", "Quit", true, std::nullopt},
    };
}

} // namespace

Result<void> buildTray(Application& app) {
    TrayDescription tray;
    tray.menu = trayMenu();
    tray.tooltip = trayTooltip;
    tray.menuOnLeftClick = true;
    // Only for trays that cannot show an icon without a picture.
    tray.icon = app.data().config.defaultIcon;
    tray.onMenuEvent = [&app](const std::string& itemId) { onTrayMenuEvent(app, itemId); };
    tray.onIconEvent = [&app](const TrayIconEvent& event) { onTrayIconEvent(app, event); };

    // The backend keeps the icon and its handlers until the process ends.
    if (auto icon = app.backend().addTray(std::move(tray)); !icon)
        return icon.error();
    return success();
}

void onTrayMenuEvent(Application& app, const std::string& itemId) {
    if (itemId == "show") {
        revealMainWindow(app);
    } else if (itemId == "quit") {
        if (app.requestExit(0))
            return;
        // The loop cannot take the request, so the orderly end will not come: do its work here,
        // or the icon would linger in the notification area after the process is gone.
        app.backend().shutdown();
        std::fflush(stdout);
        std::_Exit(0);
    }
}

void onTrayIconEvent(Application& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::Click && event.button == TrayIconEvent::Button::Left &&
        event.buttonState == TrayIconEvent::ButtonState::Up)
        revealMainWindow(app);
}

void revealMainWindow(Application& app) {
    Window* main = app.window("main");
    if (!main)
        return;
    // Neither failure is worth telling the user about: the icon is clicked again.
    (void)main->show();
    (void)main->setFocus();
}

} // namespace nth

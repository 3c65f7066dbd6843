#include "core/startup.hpp"

#include "core/os_random.hpp"
#include "core/page_server.hpp"
#include "core/tray.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdio>

namespace nth {

std::string pageAddress(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

void writeLogLine(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Result<void> PageServerComponent::initialize(Application& app) {
    const auto& data = app.data();
    return PageServer::start(port_, {data.bundle, data.config.contentSecurityPolicy, osRandom64});
}

Result<void> onSetup(Application& app, std::uint16_t port) {
    if (Window* main = app.window("main")) {
        std::string address = pageAddress(port);
        writeLogLine("[NTH] Navigating to " + address);
        auto url = boost::urls::parse_absolute_uri(address);
        if (!url)
            failStartup("the page address " + address + " is not a URL");
        // The parsed form carries the path "/", which is what the window asks the server for.
        boost::urls::url target(*url);
        if (target.path().empty())
            target.set_path("/");
        // A navigation that cannot be handed over leaves the window on its first page; the
        // player still runs, so this is not worth ending start-up for.
        (void)main->navigate(std::string(target.buffer()));
    }

    // The tray icon and its menu are built here, before the port is written.
    if (auto tray = buildTray(app); !tray)
        return tray.error();

    writeLogLine("[NTH] Localhost server running on port " + std::to_string(port));
    return success();
}

} // namespace nth

// NovaTideHum Player: a compact desktop window for the NovaTideHum live channel.

#include "core/application.hpp"
#include "core/link_opener.hpp"
#include "core/port_picker.hpp"
#include "core/process.hpp"
#include "core/startup.hpp"

int main() {
    // This is done first, so no socket or file opened later can take the place of a closed
    // standard stream.
    nth::prepareStandardStreams();

    // The port is chosen before the application is built, so the page server and the set-up step
    // get the same number.
    auto port = nth::pickFreePort();
    if (!port)
        nth::failStartup("failed to find unused port");

    nth::AppBuilder builder;
    builder.backend(nth::makeDesktopBackend);
    builder.component(std::make_unique<nth::PageServerComponent>(*port));
    builder.component(std::make_unique<nth::LinkOpenerComponent>(nth::openWithDefaultHandler));
    // The closure keeps its own copy of the port.
    builder.onSetup([port = *port](nth::Application& app) { return nth::onSetup(app, port); });

    auto data = nth::assembleBuiltInData(nth::builtInPageBundle);
    if (!data)
        nth::failStartup("failed to create the built-in application data: " + data.error().message);

    auto app = builder.build(std::move(*data));
    if (!app)
        nth::failStartup("error while running NovaTideHum Player: " + app.error().message);
    builder.run(**app);
}

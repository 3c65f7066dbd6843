/*
 * Wires the built-in data, a desktop backend and the page bridge into a running process.
 * AppBuilder collects a backend factory, components and a setup step. build constructs the
 * Application, which makes the backend, creates a bridge with a fresh frame key and registers the
 * window operations; it then initializes the backend and each component in registration order,
 * stopping at the first error. AppBuilder::run gathers the components' page scripts and hands them
 * to Application::run, which creates the main window inside the backend's loop and ends the
 * process with _Exit instead of returning.
 */
#include "core/application.hpp"

#include "core/asset_resolver.hpp"
#include "core/host_scripts.hpp"
#include "core/window_operations.hpp"
#include "core/os_random.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace nth {

Result<BuiltInData> assembleBuiltInData(const PageBundle& bundle) {
    auto config = assembleBuiltInConfig();
    if (!config)
        return config.error();
    return BuiltInData{std::move(*config), &bundle};
}

void failStartup(std::string_view message) {
    // _Exit skips stdio flushing, so standard output is flushed by hand before leaving.
    std::cerr << message << std::endl;
    std::fflush(stdout);
    // No destructors: the page server's thread may be running and is never joined.
    std::_Exit(101);
}

// backend_ and bridge_ read data_.config after data_ has been moved in; this works only because
// data_ is declared before them.
Application::Application(BuiltInData data, const BackendFactory& makeBackend)
    : data_(std::move(data)), backend_(makeBackend(data_.config)),
      bridge_({data_.config.mainWindow.label, data_.config.appOrigin}, makeFrameKey()) {
    registerWindowOperations(bridge_, *this);
}

void Application::run(const SetupStep& setup, std::vector<std::string> componentScripts) {
    WebviewSetup webview;
    // Script order is bridge first, then component scripts, then the drag-region handler last, so
    // every later script can use the bridge.
    webview.hostScripts.push_back(bridgeScript(host_scripts::bridge, bridge_.frameKey(),
                                               data_.config.mainWindow.label,
                                               data_.config.withGlobalBridge));
    for (auto& script : componentScripts)
        webview.hostScripts.push_back(std::move(script));
    webview.hostScripts.emplace_back(host_scripts::drag_region);
    webview.onPageRequest = [this](const PageRequest& request, PageReply reply) {
        bridge_.handle(request, reply);
    };
    // The lambda below captures a copy of this context, including the policy text; the bundle
    // stays a pointer into data_.
    AssetContext assets{data_.bundle, data_.config.contentSecurityPolicy, osRandom64};
    webview.appOrigin = [assets](std::string_view path) { return resolveAsset(assets, path); };

    // The callback given to the backend's loop creates the window and then runs setup; either
    // failure ends the process with code 101 through failStartup.
    int exitCode = backend_->run([&] {
        auto window = backend_->createWindow(data_.config.mainWindow, webview);
        if (!window)
            failStartup("failed to set up NovaTideHum Player: cannot create the main window: " +
                        window.error().message);
        if (auto done = setup(*this); !done)
            failStartup("failed to set up NovaTideHum Player: " + done.error().message);
    });

    backend_->shutdown();
    std::fflush(stdout);
    // The exit code is whatever the backend's loop returned; destructors are skipped as in
    // failStartup.
    std::_Exit(exitCode);
}

AppBuilder& AppBuilder::backend(BackendFactory factory) {
    backend_ = std::move(factory);
    return *this;
}

AppBuilder& AppBuilder::component(std::unique_ptr<Component> component) {
    components_.push_back(std::move(component));
    return *this;
}

AppBuilder& AppBuilder::onSetup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

Result<std::unique_ptr<Application>> AppBuilder::build(BuiltInData data) {
    if (!backend_)
        return Error{"no desktop backend"};
    auto app = std::make_unique<Application>(std::move(data), backend_);
    // The backend is initialized before any component sees the app; on any error the partly built
    // app is destroyed with the returned error.
    if (auto ready = app->backend().initialize(); !ready)
        return ready.error();
    for (auto& component : components_)
        if (auto ready = component->initialize(*app); !ready)
            return ready.error();
    return app;
}

void AppBuilder::run(Application& app) {
    std::vector<std::string> scripts;
    for (const auto& component : components_)
        for (auto& script : component->pageScripts())
            scripts.push_back(std::move(script));
    // With no setup step registered, a step that simply succeeds is used.
    app.run(setup_ ? setup_ : [](Application&) { return success(); }, std::move(scripts));
}

} // namespace nth

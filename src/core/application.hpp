#pragma once

#include "core/app_config.hpp"
#include "core/bridge.hpp"
#include "core/desktop.hpp"
#include "core/page_bundle.hpp"
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace nth {

// Everything the host carries built in: read-only once assembled.
struct BuiltInData {
    AppConfig config;
    const PageBundle* bundle = nullptr;
};

Result<BuiltInData> assembleBuiltInData(const PageBundle& bundle);

class Application;

// A part of the host that is set up while the application is built, in registration order.
class Component {
  public:
    virtual ~Component() = default;
    virtual Result<void> initialize(Application& app) = 0;
    // Scripts this component puts into every document of the window, before the page's own.
    virtual std::vector<std::string> pageScripts() const { return {}; }
};

using SetupStep = std::function<Result<void>(Application&)>;
using BackendFactory = std::function<std::unique_ptr<DesktopBackend>(const AppConfig&)>;

class Application {
  public:
    Application(BuiltInData data, const BackendFactory& makeBackend);

    const BuiltInData& data() const { return data_; }
    DesktopBackend& backend() { return *backend_; }
    Window* window(std::string_view label) { return backend_->window(label); }
    bool requestExit(int exitCode) { return backend_->quit(exitCode); }

    // Page requests are checked and dispatched here; components add their operations.
    Bridge& bridge() { return bridge_; }

    // Runs the event loop: creates the configured window, runs the set-up step, then reacts until
    // the last window closes or an exit is requested. Never returns. componentScripts go into every
    // document between the bridge and the drag-region handler.
    [[noreturn]] void run(const SetupStep& setup, std::vector<std::string> componentScripts);

  private:
    BuiltInData data_;
    std::unique_ptr<DesktopBackend> backend_;
    Bridge bridge_;
};

class AppBuilder {
  public:
    // The desktop backend the application runs on (makeDesktopBackend for this platform's).
    AppBuilder& backend(BackendFactory factory);
    AppBuilder& component(std::unique_ptr<Component> component);
    AppBuilder& onSetup(SetupStep step);
    // Builds the application: the backend first, then the components in registration order.
    Result<std::unique_ptr<Application>> build(BuiltInData data);
    // Runs the built application (see Application::run).
    [[noreturn]] void run(Application& app);

  private:
    BackendFactory backend_;
    std::vector<std::unique_ptr<Component>> components_;
    SetupStep setup_;
};

// Ends start-up: the message on standard error, exit code 101.
[[noreturn]] void failStartup(std::string_view message);

} // namespace nth

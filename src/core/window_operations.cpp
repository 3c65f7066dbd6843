/*
 * Registers the bridge operations for windows and the application's fixed information. Every
 * window operation is wrapped by onWindow, which finds the window named by the request's label
 * before the action runs. Actions reply with an empty string on success, and queries serialize
 * fields of a fresh window snapshot to JSON. The application values are serialized once, when they
 * are registered. Failures travel back as Error messages meant for a person.
 */
#include "core/window_operations.hpp"

#include "core/application.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cmath>

namespace nth {

namespace {

using boost::json::object;
using boost::json::value;

std::string json(const value& v) { return boost::json::serialize(v); }

// A size the page asks for: a positive, finite number of logical pixels, within reason.
Result<int> sizeArgument(const object& args, const char* name) {
    const value* v = args.if_contains(name);
    // is_number accepts integers and doubles alike, so a string such as "800" is refused.
    if (!v || !(v->is_number()))
        return Error{std::string("the request has no number '") + name + "'"};
    double number = v->to_number<double>();
    // NaN and infinities fail isfinite, and 0.5 is refused, while 65535.4 passes and rounds to
    // 65535.
    if (!std::isfinite(number) || number < 1 || number > 65535)
        return Error{std::string("'") + name + "' is not a usable window size"};
    // Halves round away from zero, so 640.5 becomes 641.
    return static_cast<int>(std::lround(number));
}

using WindowAction = std::function<Result<std::string>(Window&, const object&)>;
using WindowQuery = std::function<value(const WindowSnapshot&)>;

// An empty string is the reply of every action that returns no data.
std::string nothing() { return {}; }

Result<std::string> fromResult(Result<void> done) {
    if (!done)
        return done.error();
    return nothing();
}

} // namespace

void registerWindowOperations(Bridge& bridge, Application& app) {
    auto onWindow = [&app](WindowAction action) -> BridgeOperation {
        // The returned operation holds app by reference, so the application must outlive the
        // bridge's operations.
        return [&app, action](const object& args) -> Result<std::string> {
            auto label = windowLabelArgument(args);
            // A missing or unusable label ends the call with that lookup's own error.
            if (!label)
                return label.error();
            Window* window = app.window(*label);
            if (!window)
                return Error{"window '" + *label + "' not found"};
            return action(*window, args);
        };
    };
    auto simple = [&](const char* name, Result<void> (Window::*method)()) {
        // The request's other arguments are ignored, and only the label matters.
        bridge.registerOperation(name, onWindow([method](Window& w, const object&) {
                                     return fromResult((w.*method)());
                                 }));
    };
    simple("window.minimize", &Window::minimize);
    simple("window.close", &Window::close);
    simple("window.hide", &Window::hide);
    simple("window.show", &Window::show);
    simple("window.setFocus", &Window::setFocus);
    simple("window.startDragging", &Window::startDragging);
    simple("window.toggleMaximize", &Window::toggleMaximize);

    bridge.registerOperation(
        "window.setSize", onWindow([](Window& w, const object& args) -> Result<std::string> {
            // Both sizes are parsed before either is checked, so when both are bad the width's
            // error is reported.
            auto width = sizeArgument(args, "width");
            auto height = sizeArgument(args, "height");
            if (!width)
                return width.error();
            if (!height)
                return height.error();
            return fromResult(w.setLogicalSize({*width, *height}));
        }));
    bridge.registerOperation(
        "window.setAlwaysOnTop",
        onWindow([](Window& w, const object& args) -> Result<std::string> {
            const value* onTop = args.if_contains("onTop");
            // Only a JSON boolean counts, so 1 or "true" is refused.
            if (!onTop || !onTop->is_bool())
                return Error{"the request has no flag 'onTop'"};
            return fromResult(w.setAlwaysOnTop(onTop->as_bool()));
        }));

    auto query = [&](const char* name, WindowQuery read) {
        bridge.registerOperation(name, onWindow([read](Window& w, const object&) {
                                     // A fresh snapshot is taken on each call, and once the window
                                     // is found a query cannot fail.
                                     return Result<std::string>(json(read(w.snapshot())));
                                 }));
    };
    query("window.title", [](const WindowSnapshot& s) { return value(s.title); });
    query("window.scaleFactor", [](const WindowSnapshot& s) { return value(s.scaleFactor); });
    query("window.innerPosition",
          [](const WindowSnapshot& s) { return value(object{{"x", s.x}, {"y", s.y}}); });
    query("window.outerPosition", [](const WindowSnapshot& s) {
        return value(object{{"x", s.outerX}, {"y", s.outerY}});
    });
    query("window.innerSize", [](const WindowSnapshot& s) {
        return value(object{{"width", s.width}, {"height", s.height}});
    });
    query("window.outerSize", [](const WindowSnapshot& s) {
        return value(object{{"width", s.outerWidth}, {"height", s.outerHeight}});
    });
    query("window.isAlwaysOnTop", [](const WindowSnapshot& s) { return value(s.alwaysOnTop); });
    query("window.isClosable", [](const WindowSnapshot& s) { return value(s.closable); });
    query("window.isDecorated", [](const WindowSnapshot& s) { return value(s.decorated); });
    query("window.isFocused", [](const WindowSnapshot& s) { return value(s.focused); });
    query("window.isFullscreen", [](const WindowSnapshot& s) { return value(s.fullscreen); });
    query("window.isMaximized", [](const WindowSnapshot& s) { return value(s.maximized); });
    query("window.isMinimized", [](const WindowSnapshot& s) { return value(s.minimized); });
    query("window.isResizable", [](const WindowSnapshot& s) { return value(s.resizable); });
    query("window.isVisible", [](const WindowSnapshot& s) { return value(s.visible); });

    const AppConfig& config = app.data().config;
    auto constant = [&](const char* name, std::string text) {
        // The text is serialized once at registration, so each call returns the same JSON string
        // with its quotes included.
        bridge.registerOperation(name, [text = json(value(text))](const object&) {
            return Result<std::string>(text);
        });
    };
    const SemanticVersion& v = config.identity.version;
    constant("app.name", config.identity.productName);
    // Version 1.4.0 is joined as "1.4.0" and then sent quoted as a JSON string.
    constant("app.version", std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                                std::to_string(v.patch));
    constant("app.identifier", config.identity.identifier);
    // The backend is read once, when the operations are registered, not on each call.
    constant("app.runtimeVersion", app.backend().runtimeVersion());
}

} // namespace nth

#pragma once

// The portable face of the desktop: what the start-up spine, the bridge and the tray need from a
// window system and a webview. One backend per platform implements it (src/platform/<name>/).

#include "core/app_config.hpp"
#include "core/asset_resolver.hpp"
#include "core/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nth {

// What the page may read about its window. Positions and sizes in physical pixels.
struct WindowSnapshot {
    std::string title;
    double scaleFactor = 1;
    int x = 0, y = 0;                      // client area's top-left corner
    int outerX = 0, outerY = 0;            // frame's top-left corner
    int width = 0, height = 0;             // client area
    int outerWidth = 0, outerHeight = 0;   // with the frame
    bool alwaysOnTop = false;
    bool closable = true;
    bool decorated = false;
    bool focused = false;
    bool fullscreen = false;
    bool maximized = false;
    bool minimized = false;
    bool resizable = true;
    bool visible = true;
};

class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    // The address of the page the webview shows now.
    virtual std::string currentUrl() const = 0;
    virtual Result<void> navigate(const std::string& url) = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> setFocus() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> close() = 0;
    virtual Result<void> setLogicalSize(LogicalSize size) = 0;
    virtual Result<void> setAlwaysOnTop(bool onTop) = 0;
    virtual Result<void> startDragging() = 0;
    virtual Result<void> toggleMaximize() = 0;

    virtual WindowSnapshot snapshot() const = 0;
};

// A request from a page: one operation with its arguments (a JSON object's text).
struct PageRequest {
    std::string operation;
    std::string argumentsJson;
    std::string windowLabel;
    std::string pageUrl;
    std::string frameKey; // as the message carried it; empty when it carried none
};

// Settles the page's promise: a JSON value's text, or an error text.
using PageReply = std::function<void(Result<std::string>)>;
using PageRequestHandler = std::function<void(const PageRequest&, PageReply)>;

struct WebviewSetup {
    std::vector<std::string> hostScripts; // put into the top frame before the page's own
    PageRequestHandler onPageRequest;     // called on the main thread
    std::function<std::optional<PageAsset>(std::string_view path)> appOrigin;
};

// The notification-area icon, as the host describes it; the backend puts it on screen.
struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Down, Up };
    struct Point {
        double x = 0;
        double y = 0;
    };
    struct Rect {
        Point position;
        double width = 0;
        double height = 0;
    };

    Kind kind = Kind::Click;
    std::string id;
    Point position; // physical screen pixels
    Rect rect;
    Button button = Button::Left;           // Click and DoubleClick
    ButtonState buttonState = ButtonState::Up; // Click
};

struct TrayDescription {
    std::vector<TrayMenuItem> menu;
    std::string tooltip;
    bool menuOnLeftClick = true;
    const IconPixels* icon = nullptr; // for trays that cannot show an icon without a picture
    std::function<void(const std::string& itemId)> onMenuEvent;
    std::function<void(const TrayIconEvent&)> onIconEvent;
};

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Takes the icon out of the notification area; idempotent.
    virtual void remove() = 0;
};

class DesktopBackend {
  public:
    virtual ~DesktopBackend() = default;

    // Connects to the display. Fails when there is none.
    virtual Result<void> initialize() = 0;
    virtual Result<Window*> createWindow(const WindowSettings& settings,
                                         const WebviewSetup& webview) = 0;
    virtual Window* window(std::string_view label) = 0;
    // Puts an icon into the notification area. The backend keeps it until the process ends and
    // removes it on the orderly end (shutdown).
    virtual Result<TrayIcon*> addTray(TrayDescription description) = 0;
    // Runs the event loop; onStarted is called once the loop runs. Returns the exit code.
    virtual int run(std::function<void()> onStarted) = 0;
    // Name and version of the webview engine, e.g. "WebKitGTK 2.50.6".
    virtual std::string runtimeVersion() const = 0;
    // Asks the loop to end with the code; false when the request cannot be delivered.
    virtual bool quit(int exitCode) = 0;
    // The orderly end: tray icons leave the notification area, windows still open are hidden.
    virtual void shutdown() = 0;
};

std::unique_ptr<DesktopBackend> makeDesktopBackend(const AppConfig& config);

} // namespace nth

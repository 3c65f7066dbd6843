/*
 * Tests the tray that buildTray makes, using a fake backend and a fake window that record each
 * call as a string in their logs. The fixture gives its Application a factory lambda that creates
 * the FakeBackend and keeps a raw pointer to it, so tests can set the backend's answers and read
 * its log. withMainWindow adds a FakeWindow that writes to a separate window log. builtTray
 * returns the TrayDescription the backend captured, and tests call its onMenuEvent and onIconEvent
 * handlers directly, then compare both logs with expected sequences. The quit that the loop
 * refuses is checked in a death test that matches the fake shutdown's stderr line.
 */
#include "core/application.hpp"
#include "core/tray.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace nth {
namespace {

using Log = std::vector<std::string>;

// A window that writes down what it was asked to do, and answers as it is told.
class FakeWindow final : public Window {
  public:
    // The log is held by reference, so it must outlive the window; in the fixture it is
    // windowLog_.
    explicit FakeWindow(Log& log) : log_(log) {}

    // Public so a test can make show or setFocus fail while the call is still logged.
    Result<void> showResult = success();
    Result<void> focusResult = success();

    const std::string& label() const override { return label_; }
    std::string currentUrl() const override { return {}; }
    Result<void> navigate(const std::string&) override { return record("navigate"); }
    // Unlike the calls routed through record, show and setFocus log and then return whatever
    // result the test configured.
    Result<void> show() override {
        log_.push_back("show");
        return showResult;
    }
    Result<void> hide() override { return record("hide"); }
    Result<void> setFocus() override {
        log_.push_back("focus");
        return focusResult;
    }
    Result<void> minimize() override { return record("minimize"); }
    Result<void> close() override { return record("close"); }
    Result<void> setLogicalSize(LogicalSize) override { return record("setLogicalSize"); }
    Result<void> setAlwaysOnTop(bool) override { return record("setAlwaysOnTop"); }
    Result<void> startDragging() override { return record("startDragging"); }
    Result<void> toggleMaximize() override { return record("toggleMaximize"); }
    WindowSnapshot snapshot() const override { return {}; }

  private:
    // Logs the call's name and always reports success.
    Result<void> record(const char* what) {
        log_.push_back(what);
        return success();
    }

    Log& log_;
    // "main" is the only label FakeBackend::window answers for.
    std::string label_ = "main";
};

class FakeTrayIcon final : public TrayIcon {
  public:
    void remove() override {}
};

class FakeBackend final : public DesktopBackend {
  public:
    // Backend calls in order, such as "addTray", "lookup main", "quit 0" and "shutdown".
    Log log;
    // Empty until withMainWindow; until then, window() returns nullptr.
    std::optional<FakeWindow> main;
    // Set only by a successful addTray; builtTray returns a reference into it.
    std::optional<TrayDescription> tray;
    // When set, addTray logs the call and fails with this error, leaving tray unset.
    std::optional<Error> trayError;
    // Returned by quit; false tells the caller that the loop could not take the quit.
    bool quitDelivered = true;

    Result<void> initialize() override { return success(); }
    Result<Window*> createWindow(const WindowSettings&, const WebviewSetup&) override {
        return Error{"not in these tests"};
    }
    Window* window(std::string_view label) override {
        log.push_back("lookup " + std::string(label));
        // Every lookup is logged first; a pointer comes back only for "main" once a main window
        // exists.
        return label == "main" && main ? &*main : nullptr;
    }
    Result<TrayIcon*> addTray(TrayDescription description) override {
        log.push_back("addTray");
        if (trayError)
            return *trayError;
        tray = std::move(description);
        return &icon_;
    }
    int run(std::function<void()>) override { return 0; }
    std::string runtimeVersion() const override { return "fake"; }
    bool quit(int exitCode) override {
        log.push_back("quit " + std::to_string(exitCode));
        return quitDelivered;
    }
    void shutdown() override {
        log.push_back("shutdown");
        // Seen by the death test, which cannot look at this object from outside the child.
        std::fputs("tray and windows taken down\n", stderr);
    }

  private:
    FakeTrayIcon icon_;
};

class Tray : public ::testing::Test {
  protected:
    // The lambda stores backend.get() before giving up ownership, so backend_ points at the
    // backend that app_ owns.
    Tray()
        : app_(makeData(), [this](const AppConfig&) {
              auto backend = std::make_unique<FakeBackend>();
              backend_ = backend.get();
              return backend;
          }) {}

    // EXPECT_TRUE is used because ASSERT_TRUE needs a function that returns void.
    static BuiltInData makeData() {
        auto config = assembleBuiltInConfig();
        EXPECT_TRUE(config.ok());
        return BuiltInData{*config, nullptr};
    }

    FakeBackend& backend() { return *backend_; }
    Log& windowLog() { return windowLog_; }
    // emplace builds a new FakeWindow on windowLog_ and returns it so tests can set its results.
    FakeWindow& withMainWindow() { return backend_->main.emplace(windowLog_); }

    // The tray's handlers, as the backend received them from buildTray.
    const TrayDescription& builtTray() {
        // Each call builds the tray again and adds another "addTray" to the log, so tests that
        // check later calls clear the log first.
        EXPECT_TRUE(buildTray(app_).ok());
        EXPECT_TRUE(backend_->tray.has_value());
        return *backend_->tray;
    }

    // Declared before app_ so its nullptr initializer runs first; if the factory runs while app_
    // is being built, the pointer it stores is not overwritten afterwards.
    FakeBackend* backend_ = nullptr;
    Application app_;
    Log windowLog_;
};

// What a reveal does to the main window: show, then focus.
const Log revealed{"show", "focus"};

TEST_F(Tray, BuildsTheIconWithItsTooltipAndTwoPlainItems) {
    const TrayDescription& tray = builtTray();

    // Building makes exactly one backend call and no window lookup.
    EXPECT_EQ(backend().log, Log{"addTray"});
    EXPECT_EQ(tray.tooltip, "NovaTideHum Player");
    EXPECT_TRUE(tray.menuOnLeftClick);
    EXPECT_EQ(tray.icon, app_.data().config.defaultIcon);
    ASSERT_TRUE(tray.onMenuEvent);
    ASSERT_TRUE(tray.onIconEvent);

    struct Item {
        const char* id;
        const char* text;
    };
    const Item expected[] = {{"show", "Show Player"}, {"quit", "Quit"}};
    // ASSERT so the loop below never indexes past the shorter of the two lists.
    ASSERT_EQ(tray.menu.size(), std::size(expected));
    for (std::size_t i = 0; i < tray.menu.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(tray.menu[i].id, expected[i].id);
        EXPECT_EQ(tray.menu[i].text, expected[i].text);
        EXPECT_TRUE(tray.menu[i].enabled);
        EXPECT_FALSE(tray.menu[i].accelerator.has_value());
    }
}

TEST_F(Tray, BuildingFailsWithTheBackendsError) {
    backend().trayError = Error{"no notification area"};
    auto built = buildTray(app_);
    ASSERT_FALSE(built.ok());
    // The backend's error reaches the caller with its message unchanged.
    EXPECT_EQ(built.error().message, "no notification area");
}

// Only the exact ids "show" and "quit" act; near misses do nothing at all, not even a lookup.
TEST_F(Tray, MenuChoicesAreMatchedExactly) {
    struct Case {
        std::string id;
        Log window;  // what the main window was asked to do
        Log backend; // what the backend was asked to do, after building the tray
    };
    // The five-character "show" with a trailing NUL proves ids are compared by full length, not as
    // C strings.
    const Case cases[] = {
        {"show", revealed, {"lookup main"}},
        {"quit", {}, {"quit 0"}},
        {"Show", {}, {}},
        {"QUIT", {}, {}},
        {"show ", {}, {}},
        {"quit ", {}, {}},
        {" quit", {}, {}},
        {"Quit", {}, {}},
        {"sho", {}, {}},
        {std::string("show\0", 5), {}, {}},
        {"Show Player", {}, {}},
        {"", {}, {}},
    };
    // A main window is present so that "show" can reveal it.
    withMainWindow();
    const TrayDescription& tray = builtTray();
    for (const auto& c : cases) {
        SCOPED_TRACE("id '" + c.id + "'");
        // Both logs are cleared so each case is compared against only its own calls.
        backend().log.clear();
        windowLog().clear();
        tray.onMenuEvent(c.id);
        EXPECT_EQ(windowLog(), c.window);
        EXPECT_EQ(backend().log, c.backend);
    }
}

// Only a Click with the Left button in the Up state reveals the window.
TEST_F(Tray, OnlyALeftReleaseOnTheIconRevealsTheWindow) {
    using K = TrayIconEvent::Kind;
    using B = TrayIconEvent::Button;
    using S = TrayIconEvent::ButtonState;
    struct Case {
        const char* name;
        K kind;
        B button;
        S state;
        bool reveals;
    };
    const Case cases[] = {
        {"left release", K::Click, B::Left, S::Up, true},
        {"left press", K::Click, B::Left, S::Down, false},
        {"right release", K::Click, B::Right, S::Up, false},
        {"right press", K::Click, B::Right, S::Down, false},
        {"middle release", K::Click, B::Middle, S::Up, false},
        {"middle press", K::Click, B::Middle, S::Down, false},
        {"left double click", K::DoubleClick, B::Left, S::Up, false},
        {"right double click", K::DoubleClick, B::Right, S::Up, false},
        // Kinds that carry no button keep the defaults of the fields; the kind decides.
        {"enter", K::Enter, B::Left, S::Up, false},
        {"move", K::Move, B::Left, S::Up, false},
        {"leave", K::Leave, B::Left, S::Up, false},
    };
    withMainWindow();
    const TrayDescription& tray = builtTray();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowLog().clear();
        // Position and rect are the same for every case, so only kind, button and state decide the
        // outcome.
        TrayIconEvent event;
        event.kind = c.kind;
        event.button = c.button;
        event.buttonState = c.state;
        event.position = {120, 1070};
        event.rect = {{110, 1056}, 24, 24};
        tray.onIconEvent(event);
        EXPECT_EQ(windowLog(), c.reveals ? revealed : Log{});
    }
}

// A reveal always calls show and then setFocus; a failing show does not skip focus, and neither
// error changes the calls.
TEST_F(Tray, RevealingShowsThenFocusesAndIgnoresTheirErrors) {
    struct Case {
        const char* name;
        bool showFails;
        bool focusFails;
    };
    const Case cases[] = {
        {"both work", false, false},
        {"show fails", true, false},
        {"focus fails", false, true},
        {"both fail", true, true},
    };
    FakeWindow& main = withMainWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowLog().clear();
        // Both results are reset on each pass because the same main window carries over between
        // cases.
        main.showResult = c.showFails ? Result<void>(Error{"gone"}) : success();
        main.focusResult = c.focusFails ? Result<void>(Error{"gone"}) : success();
        revealMainWindow(app_);
        EXPECT_EQ(windowLog(), revealed);
    }
}

// With no main window, each handler looks up "main" once and stops; the default event still
// reaches that lookup.
TEST_F(Tray, WithoutAMainWindowShowPlayerAndALeftClickDoNothing) {
    const TrayDescription& tray = builtTray();
    backend().log.clear();
    tray.onMenuEvent("show");
    tray.onIconEvent(TrayIconEvent{});
    EXPECT_EQ(backend().log, (Log{"lookup main", "lookup main"}));
    EXPECT_TRUE(windowLog().empty());
}

// When quit returns false, the handler shuts the backend down and the process exits with 0;
// EXPECT_EXIT runs this in a child and requires stderr to hold only shutdown's line.
TEST_F(Tray, QuitThatTheLoopCannotTakeTakesTheIconDownAndExitsAtOnceWithZero) {
    withMainWindow();
    const TrayDescription& tray = builtTray();
    backend().quitDelivered = false;
    EXPECT_EXIT(tray.onMenuEvent("quit"), ::testing::ExitedWithCode(0),
                "^tray and windows taken down\n$");
}

} // namespace
} // namespace nth

/*
 * Decides what a page may ask of the host. Operation names sit in fixed lists, each list under a
 * group name, and the page's window label and address are checked against a PermissionSet.
 * checkPermission runs the checks in the order window, address, operation and returns the first
 * refusal's text, or an empty string when all three pass. URLs the page asks to open are tested
 * separately, against a PCRE2 pattern that is compiled once on first use and shared by all later
 * calls.
 */
#include "core/permissions.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <boost/url/parse.hpp>

#include <array>
#include <memory>

namespace nth {

namespace {

using namespace std::string_view_literals;

// Names are compared exactly, case included; an operation named in none of these lists is refused
// by isAllowedOperation.
constexpr std::array windowChanges = {"window.minimize"sv, "window.close"sv, "window.hide"sv,
                                      "window.show"sv, "window.setSize"sv,
                                      "window.setAlwaysOnTop"sv};
constexpr std::array windowMoves = {"window.startDragging"sv, "window.toggleMaximize"sv};
constexpr std::array windowFocus = {"window.setFocus"sv};
constexpr std::array windowQueries = {
    "window.title"sv,           "window.theme"sv,           "window.scaleFactor"sv,
    "window.innerPosition"sv,   "window.outerPosition"sv,   "window.innerSize"sv,
    "window.outerSize"sv,       "window.isAlwaysOnTop"sv,   "window.isClosable"sv,
    "window.isDecorated"sv,     "window.isEnabled"sv,       "window.isFocused"sv,
    "window.isFullscreen"sv,    "window.isMaximizable"sv,   "window.isMaximized"sv,
    "window.isMinimizable"sv,   "window.isMinimized"sv,     "window.isResizable"sv,
    "window.isVisible"sv,       "window.currentMonitor"sv,  "window.primaryMonitor"sv,
    "window.availableMonitors"sv, "window.monitorFromPoint"sv, "window.cursorPosition"sv,
    "window.allWindows"sv};
constexpr std::array openingUrls = {"opener.openUrl"sv};
constexpr std::array appInformation = {"app.name"sv,           "app.version"sv,
                                       "app.identifier"sv,     "app.runtimeVersion"sv,
                                       "app.packageType"sv,    "app.addListener"sv,
                                       "app.removeListener"sv};
constexpr std::array events = {"event.emit"sv, "event.emitTo"sv, "event.listen"sv,
                               "event.unlisten"sv};
constexpr std::array images = {"image.fromRgba"sv, "image.fromBytes"sv, "image.fromPath"sv,
                               "image.rgba"sv, "image.size"sv};
constexpr std::array menus = {
    "menu.create"sv,          "menu.createDefault"sv,     "menu.get"sv,
    "menu.append"sv,          "menu.prepend"sv,           "menu.insert"sv,
    "menu.remove"sv,          "menu.removeAt"sv,          "menu.items"sv,
    "menu.popup"sv,           "menu.setAsAppMenu"sv,      "menu.setAsWindowMenu"sv,
    "menu.setAsHelpMenu"sv,   "menu.setAsWindowsMenu"sv,  "menu.text"sv,
    "menu.setText"sv,         "menu.isEnabled"sv,         "menu.setEnabled"sv,
    "menu.isChecked"sv,       "menu.setChecked"sv,        "menu.setAccelerator"sv,
    "menu.setIcon"sv};
constexpr std::array paths = {"path.resolve"sv,  "path.resolveDirectory"sv, "path.normalize"sv,
                              "path.join"sv,     "path.dirname"sv,          "path.extname"sv,
                              "path.basename"sv, "path.isAbsolute"sv};
constexpr std::array resources = {"resources.close"sv};
constexpr std::array trays = {"tray.create"sv,        "tray.getById"sv,
                              "tray.removeById"sv,    "tray.setIcon"sv,
                              "tray.setIconAsTemplate"sv, "tray.setMenu"sv,
                              "tray.setMenuOnLeftClick"sv, "tray.setTempDirPath"sv,
                              "tray.setTitle"sv,      "tray.setTooltip"sv,
                              "tray.setVisible"sv};
constexpr std::array webviews = {"webview.all"sv, "webview.position"sv, "webview.size"sv,
                                 "webview.toggleDevtools"sv};

// The count in the type is the number of groups: adding a list here means raising it.
constexpr std::array<OperationGroup, 13> groups = {{
    {"window changes", windowChanges},
    {"window move and maximise", windowMoves},
    {"window focus", windowFocus},
    {"window queries", windowQueries},
    {"opening URLs", openingUrls},
    {"application information", appInformation},
    {"events", events},
    {"images", images},
    {"menus", menus},
    {"paths", paths},
    {"resources", resources},
    {"tray", trays},
    {"webviews", webviews},
}};

// These deleters let unique_ptr release PCRE2 objects through PCRE2's own free functions.
struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// If compilation fails, compiled is null, so this returns null and isInOpenUrlScope refuses every
// URL; the error code and offset are not reported. The static local is initialised once, even with
// concurrent first calls.
const pcre2_code* openUrlRegex() {
    // \w takes Unicode letters (UCP); "." stops at any line break (NEWLINE_ANY), not only "\n".
    static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        pcre2_set_newline(context, PCRE2_NEWLINE_ANY);
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled = pcre2_compile(
            reinterpret_cast<PCRE2_SPTR>(openUrlPattern.data()), openUrlPattern.size(),
            PCRE2_UTF | PCRE2_UCP, &error, &offset, context);
        // The context matters only during compilation, so it can be freed as soon as the code
        // exists.
        pcre2_compile_context_free(context);
        return std::unique_ptr<pcre2_code, CodeDeleter>(compiled);
    }();
    return code.get();
}

} // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const OperationGroup> allowedOperationGroups() { return groups; }

bool isAllowedOperation(std::string_view operation) {
    for (const auto& group : groups)
        for (auto allowed : group.operations)
            if (allowed == operation)
                return true;
    return false;
}

bool isAllowedPageAddress(const PermissionSet& permissions, std::string_view pageUrl) {
    std::string localPrefix = permissions.appOrigin + "/";
    if (pageUrl == permissions.appOrigin || pageUrl.starts_with(localPrefix))
        return true;
    auto url = boost::urls::parse_uri(pageUrl);
    if (!url)
        return false;
    return url->scheme() == "http" && !url->has_userinfo() &&
           url->host_type() == boost::urls::host_type::name && url->encoded_host() == "localhost" &&
           url->has_port();
}

// The refusal text names the first failing check, so a wrong window is reported even when the
// address and operation are also refused.
std::string checkPermission(const PermissionSet& permissions, std::string_view operation,
                            std::string_view windowLabel, std::string_view pageUrl) {
    std::string op(operation);
    if (windowLabel != permissions.windowLabel)
        return op + " not allowed on window '" + std::string(windowLabel) + "'";
    if (!isAllowedPageAddress(permissions, pageUrl))
        return op + " not allowed for a page at " + std::string(pageUrl);
    if (!isAllowedOperation(operation))
        return op + " not allowed: it is not in the page's permission set";
    return {};
}

bool isInOpenUrlScope(std::string_view url) {
    const pcre2_code* regex = openUrlRegex();
    if (!regex)
        return false;
    // Match data sized from the pattern has room for all its groups, so pcre2_match never returns
    // 0 for lack of space.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
        pcre2_match_data_create_from_pattern(regex, nullptr));
    // The length is passed explicitly, so url need not end in a null byte. With options 0 a match
    // anywhere in the text counts unless the pattern anchors itself. Invalid UTF-8, like no match,
    // gives a negative code and so a refusal.
    int rc = pcre2_match(regex, reinterpret_cast<PCRE2_SPTR>(url.data()), url.size(), 0, 0,
                         match.get(), nullptr);
    return rc >= 0;
}

} // namespace nth

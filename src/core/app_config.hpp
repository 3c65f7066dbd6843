#pragma once

#include "core/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nth {

struct SemanticVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
};

// "1.0.3" and nothing looser: three decimal numbers without leading zeros, no pre-release tag.
Result<SemanticVersion> parseVersion(std::string_view text);

struct LogicalSize {
    int width = 0;
    int height = 0;
};

struct AppIdentity {
    std::string productName;
    SemanticVersion version;
    std::string identifier;
};

// What packaging tools read; nothing in the player shows it.
struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string author;
};

struct WindowSettings {
    std::string label;
    std::string title;
    std::string initialPage; // resolved against the built-in application origin
    LogicalSize innerSize;
    LogicalSize minimumInnerSize;
    bool decorated = false;
    bool shadow = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focused = true;
    bool alwaysOnTop = false;
    bool skipTaskbar = false;
    bool zoomKeys = false;
    bool developerTools = false;
    bool openDroppedFiles = false;
};

// 16 x 16 pixels, rows top to bottom, RGBA.
inline constexpr int defaultIconSize = 16;
using IconPixels = std::array<std::uint8_t, defaultIconSize * defaultIconSize * 4>;

struct AppConfig {
    AppIdentity identity;
    PackageInfo package;
    WindowSettings mainWindow;
    std::string contentSecurityPolicy;
    bool withGlobalBridge = true;
    std::string appOrigin; // e.g. "nth://app.localhost"
    const IconPixels* defaultIcon = nullptr;
};

// Host names the configured policy admits.
struct PolicyHosts {
    std::string player, embed, web, static1, static2, fontCss, fontFile;
};

// The configured Content-Security-Policy: eight directives, in a fixed order, from the hosts.
std::string buildConfiguredPolicy(const PolicyHosts& hosts);

// The one built-in configuration, assembled from the build settings. Fails only if the built-in
// version text does not parse.
Result<AppConfig> assembleBuiltInConfig();

// Generated at build time from icons/icon.ico.
extern const IconPixels builtInWindowIcon;

} // namespace nth

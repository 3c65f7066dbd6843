/*
 * Builds the one built-in AppConfig. It parses the fixed version text into a SemanticVersion,
 * fills in the identity, package and main-window settings, and composes the
 * Content-Security-Policy string from the build-setting hosts. parseVersion splits the text at
 * dots and hands each part to parseVersionNumber. buildConfiguredPolicy writes each directive name
 * followed by its space-led sources. assembleBuiltInConfig calls both and returns the first parse
 * error unchanged.
 */
#include "core/app_config.hpp"

#include "core/build_settings.hpp"

#include <charconv>

namespace nth {

namespace {

constexpr std::string_view productName = "NovaTideHum Player";
constexpr std::string_view versionText = "1.0.3";

Result<unsigned> parseVersionNumber(std::string_view part) {
    // Rejects an empty part and any leading zero except a lone "0": "07" fails, "0" passes.
    if (part.empty() || (part.size() > 1 && part.front() == '0'))
        return Error{"bad version number '" + std::string(part) + "'"};
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars stops at the first non-digit and reports values past unsigned's range, so both a
    // partial read such as "3a" and an overflow are errors.
    if (ec != std::errc() || end != part.data() + part.size())
        return Error{"bad version number '" + std::string(part) + "'"};
    return value;
}

std::string https(const std::string& host) { return "https://" + host; }

} // namespace

Result<SemanticVersion> parseVersion(std::string_view text) {
    unsigned numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return Error{"version '" + std::string(text) + "' is not major.minor.patch"};
        auto number = parseVersionNumber(text.substr(0, dot));
        if (!number)
            return number.error();
        numbers[i] = *number;
        // After the third part the text is emptied; "1.0.3" yields {1, 0, 3}.
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return SemanticVersion{numbers[0], numbers[1], numbers[2]};
}

std::string buildConfiguredPolicy(const PolicyHosts& h) {
    auto join = [](std::initializer_list<std::string> sources) {
        std::string out;
        for (const auto& s : sources)
            out += " " + s;
        return out;
    };
    const std::string self = "'self'";
    return "default-src" +
           join({self, https(h.player), https(h.embed), https(h.web), https(h.static1),
                 https(h.static2), https(h.fontCss), https(h.fontFile)}) +
           "; script-src" +
           join({self, "'unsafe-inline'", "'unsafe-eval'", https(h.player), https(h.embed),
                 https(h.static1), https(h.static2)}) +
           "; style-src" + join({self, "'unsafe-inline'", https(h.fontCss)}) + "; font-src" +
           join({self, https(h.fontFile)}) + "; frame-src" +
           join({https(h.player), https(h.embed), https(h.web)}) + "; connect-src" +
           join({self, "https:", "http:"}) + "; img-src" + join({self, "https:", "data:"}) +
           "; media-src" + join({"https:"});
}

Result<AppConfig> assembleBuiltInConfig() {
    auto version = parseVersion(versionText);
    if (!version)
        return version.error();

    AppConfig config;
    // The identifier is the build setting's leading labels followed by a fixed suffix.
    config.identity = {std::string(productName), *version,
                       std::string(settings::idLeadingLabels) + ".novatidehum.player"};
    config.package = {"novatidehum-player", std::string(versionText), "NovaTideHum Desktop Player",
                      "NovaTideHum"};

    WindowSettings& w = config.mainWindow;
    w.label = "main";
    w.title = std::string(productName);
    w.initialPage = "index.html";
    w.innerSize = {400, 460};
    w.minimumInnerSize = {340, 400};

    config.contentSecurityPolicy =
        buildConfiguredPolicy({settings::playerHost, settings::embedHost, settings::webHost,
                               settings::staticHost1, settings::staticHost2, settings::fontCssHost,
                               settings::fontFileHost});
    config.appOrigin = std::string(settings::appScheme) + "://" + settings::appHost;
    // Points at the static built-in pixels; the config holds only the address, never a copy.
    config.defaultIcon = &builtInWindowIcon;
    return config;
}

} // namespace nth

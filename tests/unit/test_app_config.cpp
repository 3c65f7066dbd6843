#include "core/app_config.hpp"

#include <gtest/gtest.h>

namespace nth {
namespace {

TEST(AppConfig, VersionParsesOnlyAsMajorMinorPatch) {
    struct Case {
        const char* text;
        bool ok;
        SemanticVersion expected;
    };
    const Case cases[] = {
        {"1.0.3", true, {1, 0, 3}}, {"10.20.30", true, {10, 20, 30}}, {"1.0", false, {}},
        {"1.0.3.0", false, {}},     {"01.0.3", false, {}},            {"1..3", false, {}},
        {"1.0.x", false, {}},       {"", false, {}},                  {"1.0.3-beta", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto version = parseVersion(c.text);
        ASSERT_EQ(version.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(version->major, c.expected.major);
            EXPECT_EQ(version->minor, c.expected.minor);
            EXPECT_EQ(version->patch, c.expected.patch);
        }
    }
}

TEST(AppConfig, BuiltInConfigurationDescribesTheOneFramelessWindow) {
    auto config = assembleBuiltInConfig();
    ASSERT_TRUE(config.ok()) << config.error().message;
    EXPECT_EQ(config->identity.productName, "NovaTideHum Player");
    EXPECT_EQ(config->identity.version.patch, 3u);
    EXPECT_TRUE(config->identity.identifier.ends_with(".novatidehum.player"));
    EXPECT_EQ(config->package.name, "novatidehum-player");
    EXPECT_EQ(config->package.description, "NovaTideHum Desktop Player");

    const WindowSettings& w = config->mainWindow;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "NovaTideHum Player");
    EXPECT_EQ(w.initialPage, "index.html");
    EXPECT_EQ(w.innerSize.width, 400);
    EXPECT_EQ(w.innerSize.height, 460);
    EXPECT_EQ(w.minimumInnerSize.width, 340);
    EXPECT_EQ(w.minimumInnerSize.height, 400);
    EXPECT_FALSE(w.decorated);
    EXPECT_FALSE(w.alwaysOnTop);
    EXPECT_FALSE(w.skipTaskbar);
    EXPECT_FALSE(w.developerTools);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(config->withGlobalBridge);
}

TEST(AppConfig, DefaultIconIsSixteenSquareRgbaWithTransparencyKept) {
    auto config = assembleBuiltInConfig();
    ASSERT_TRUE(config.ok());
    ASSERT_NE(config->defaultIcon, nullptr);
    EXPECT_EQ(config->defaultIcon->size(), 1024u);
    bool anyOpaque = false;
    for (std::size_t i = 3; i < config->defaultIcon->size(); i += 4)
        anyOpaque |= (*config->defaultIcon)[i] == 255;
    EXPECT_TRUE(anyOpaque);
}

} // namespace
} // namespace nth

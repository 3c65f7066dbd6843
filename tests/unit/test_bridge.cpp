#include "core/bridge.hpp"
#include "core/permissions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nth {
namespace {

const PermissionSet permissions{"main", "nth://app.localhost"};

TEST(PagePermissions, OneRuleForWindowAddressAndOperation) {
    struct Case {
        const char* operation;
        const char* window;
        const char* page;
        bool allowed;
    };
    const Case cases[] = {
        // Every operation the page and the host scripts use, from both addresses it lives at.
        {"window.minimize", "main", "http://localhost:15000/", true},
        {"window.close", "main", "http://localhost:24999/", true},
        {"window.hide", "main", "http://localhost:15000/", true},
        {"window.show", "main", "http://localhost:24999/?x=1#y", true},
        {"window.setSize", "main", "http://localhost:15000/", true},
        {"window.setAlwaysOnTop", "main", "http://localhost:24999/", true},
        {"window.startDragging", "main", "nth://app.localhost/index.html", true},
        {"window.toggleMaximize", "main", "http://localhost:15000/", true},
        {"window.setFocus", "main", "http://localhost:15000/", true},
        {"opener.openUrl", "main", "nth://app.localhost/index.html", true},
        {"window.isMaximized", "main", "http://localhost:15000/", true},
        // Operations outside the list.
        {"window.create", "main", "http://localhost:15000/", false},
        {"window.setPosition", "main", "http://localhost:15000/", false},
        {"shell.execute", "main", "http://localhost:15000/", false},
        {"", "main", "http://localhost:15000/", false},
        // Another window.
        {"window.hide", "other", "http://localhost:15000/", false},
        // The same page at other addresses.
        {"window.hide", "main", "http://127.0.0.1:15000/", false},
        {"window.hide", "main", "https://localhost:15000/", false},
        {"window.hide", "main", "http://localhost/", false},
        {"window.hide", "main", "http://localhost.example.com:15000/", false},
        {"window.hide", "main", "http://localhost:15000@example.com/", false},
        {"window.hide", "main", "nth://app.localhost.example.com/", false},
        {"window.hide", "main", "https://www.twitch.tv/NovaTideHum", false},
        {"window.hide", "main", "about:blank", false},
        {"window.hide", "main", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " / " + c.window + " / " + c.page);
        std::string refusal = checkPermission(permissions, c.operation, c.window, c.page);
        EXPECT_EQ(refusal.empty(), c.allowed) << refusal;
        if (!c.allowed && *c.operation) {
            EXPECT_NE(refusal.find(c.operation), std::string::npos) << "the refusal names it";
        }
    }
}

TEST(PagePermissions, NinetySevenOperationsInThirteenGroups) {
    std::size_t total = 0;
    for (const auto& group : allowedOperationGroups())
        total += group.operations.size();
    EXPECT_EQ(allowedOperationGroups().size(), 13u);
    EXPECT_EQ(total, 97u);
}

TEST(OpenUrlScope, OnlyMailTelephoneAndWebAddressesWithAWordAfterTheScheme) {
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://a", false},
        {"https://ab", true},
        {"http://ab", true},
        {"https://www.twitch.tv/NovaTideHum", true},
        {"ftp://example.com", false},
        {"mailto:someone", true},
        {"mailto:a", false},
        {"tel:123", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,hi", false},
        {"https://\nab", false},
        {"https://a\n", false},
        {"https://a\r\nb", false},
        {"https://ñandu.example", true},
        {"https://Ωmega", true},
        {" https://ab", false},
        {"HTTPS://ab", false},
        {"https://-ab", false},
        {"", false},
        {std::string("https://ab\xff", 11), false}, // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isInOpenUrlScope(c.url), c.accepted);
    }
}

class BridgeDispatch : public ::testing::Test {
  protected:
    Bridge bridge{permissions, "0123456789abcdef0123456789abcdef"};
    std::vector<std::string> ran;

    void SetUp() override {
        bridge.registerOperation("window.hide", [this](const boost::json::object&) {
            ran.push_back("hide");
            return Result<std::string>(std::string());
        });
        bridge.registerOperation("window.title", [](const boost::json::object&) {
            return Result<std::string>(std::string("\"NovaTideHum Player\""));
        });
    }

    Result<std::string> send(PageRequest request) {
        std::optional<Result<std::string>> settled;
        bridge.handle(request, [&](Result<std::string> r) { settled.emplace(std::move(r)); });
        EXPECT_TRUE(settled.has_value()) << "every request is settled";
        return settled.value_or(Error{"unsettled"});
    }

    PageRequest request(std::string operation, std::string args = R"({"label":"main"})") {
        return {std::move(operation), std::move(args), "main", "http://localhost:15000/",
                bridge.frameKey()};
    }
};

TEST_F(BridgeDispatch, AllowedRequestRunsAndResolves) {
    auto result = send(request("window.hide"));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(ran, std::vector<std::string>{"hide"});
    auto title = send(request("window.title"));
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(*title, "\"NovaTideHum Player\"");
}

TEST_F(BridgeDispatch, RefusalsRunNothing) {
    struct Case {
        const char* name;
        PageRequest request;
        const char* expected;
    };
    auto noKey = request("window.hide");
    noKey.frameKey.clear();
    auto wrongKey = request("window.hide");
    wrongKey.frameKey[0] = wrongKey.frameKey[0] == 'x' ? 'y' : 'x';
    auto fromLoopbackAddress = request("window.hide");
    fromLoopbackAddress.pageUrl = "http://127.0.0.1:15000/";
    const Case cases[] = {
        {"no frame key", noKey, "not allowed"},
        {"wrong frame key", wrongKey, "not allowed"},
        {"page at 127.0.0.1", fromLoopbackAddress, "not allowed"},
        {"another window named", request("window.hide", R"({"label":"other"})"), "not allowed"},
        {"operation outside the set", request("window.setPosition"), "not allowed"},
        {"allowed but not offered", request("menu.create"), "not found"},
        {"arguments not an object", request("window.hide", "[1,2]"), "arguments"},
        {"arguments not JSON", request("window.hide", "{"), "arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = send(c.request);
        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find(c.expected), std::string::npos)
            << result.error().message;
        EXPECT_NE(result.error().message.find(c.request.operation), std::string::npos);
    }
    EXPECT_TRUE(ran.empty());
}

TEST(BridgeScript, CarriesThisRunsKeyAndTheWindowLabel) {
    std::string script = bridgeScript(
        "k='__NTH_FRAME_KEY__'; l='__NTH_WINDOW_LABEL__'; g=__NTH_GLOBAL_BRIDGE__;", "abc",
        "main", false);
    EXPECT_EQ(script, "k='abc'; l='main'; g=false;");
    EXPECT_NE(makeFrameKey(), makeFrameKey());
    EXPECT_EQ(makeFrameKey().size(), 32u);
}

} // namespace
} // namespace nth

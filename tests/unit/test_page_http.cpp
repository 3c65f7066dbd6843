/*
 * Checks answerPageRequest, which turns a parsed Beast request into a full response for the
 * resolved asset, and answerUnreadableRequest, which answers raw text that could not be parsed.
 * Responses carry Server and Date headers, with Date formatted from the time point passed in, so
 * results can be compared exactly. The fixture's nonce source counts 1, 2, 3 across calls on one
 * fixture, so the order of requests within a test decides which nonce each response gets.
 */
#include "core/page_http.hpp"
#include "page_fixture.hpp"

#include <gtest/gtest.h>

namespace nth {
namespace {

namespace http = boost::beast::http;

// Beast has no enumerator for it.
constexpr std::string_view cspField = "Content-Security-Policy";

// 1994-11-06 08:49:37 UTC, the example date of the HTTP standard.
const auto exampleTime = std::chrono::system_clock::time_point(std::chrono::seconds(784111777));

// Builds a request with a Host header; version uses Beast's encoding of major times ten plus
// minor, so 11 is HTTP/1.1 and 10 is HTTP/1.0.
PageHttpRequest request(http::verb method, std::string target, unsigned version = 11) {
    PageHttpRequest r{method, target, version};
    r.set(http::field::host, "localhost");
    return r;
}

class PageHttp : public ::testing::Test {
  protected:
    // Members are initialised in declaration order: the bundle is built from the fixture and the
    // context points at bundle_, so these three must stay in this order.
    test::FixtureBundle fixture_ = test::pageFixture();
    PageBundle bundle_ = fixture_.bundle();
    // Each test gets a new fixture object, so nonces restart at 1 in every TEST_F.
    AssetContext assets_{&bundle_, "script-src 'self'",
                         [n = std::uint64_t{0}]() mutable { return ++n; }};
};

// Both cases follow the same day-name, two-digit day, month-name, year and time layout, always
// ending in GMT.
TEST(HttpDate, IsImfFixdate) {
    EXPECT_EQ(httpDate(exampleTime), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(std::chrono::system_clock::time_point{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

// The method does not change the answer: every listed method gets the script with status 200,
// no-cache and an exact Content-Length. No policy header is sent, since a script has none.
TEST_F(PageHttp, AnyMethodGetsTheAsset) {
    for (auto method : {http::verb::get, http::verb::post, http::verb::options, http::verb::put,
                        http::verb::delete_}) {
        SCOPED_TRACE(http::to_string(method));
        auto response = answerPageRequest(assets_, request(method, "/main.js"), exampleTime);
        EXPECT_EQ(response.result(), http::status::ok);
        EXPECT_EQ(response.body(), test::fixtureScript);
        EXPECT_EQ(response[http::field::content_type], "text/javascript");
        EXPECT_EQ(response[http::field::cache_control], "no-cache");
        EXPECT_EQ(response[http::field::content_length],
                  std::to_string(test::fixtureScript.size()));
        EXPECT_EQ(response[http::field::server], pageServerName);
        EXPECT_EQ(response[http::field::date], "Sun, 06 Nov 1994 08:49:37 GMT");
        EXPECT_EQ(response.count(cspField), 0u);
    }
    // A method the parser does not know by name is answered all the same.
    PageHttpRequest custom{http::verb::unknown, "/", 11};
    custom.method_string("BREW");
    EXPECT_EQ(answerPageRequest(assets_, custom, exampleTime).result(), http::status::ok);
}

// GET runs first and draws nonce 1, so HEAD, resolving the document again, draws 2. Its
// Content-Length still equals the GET body's size because both nonces are one digit long.
TEST_F(PageHttp, HeadGetsTheHeadersOfAGetWithAFreshNonceAndNoBody) {
    auto get = answerPageRequest(assets_, request(http::verb::get, "/"), exampleTime);
    auto head = answerPageRequest(assets_, request(http::verb::head, "/"), exampleTime);
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_TRUE(head.body().empty());
    EXPECT_EQ(head[http::field::content_length], std::to_string(get.body().size()));
    EXPECT_EQ(head[http::field::content_type], "text/html");
    EXPECT_EQ(get[cspField], "script-src 'self' 'nonce-1' " + std::string(test::fixtureScriptHash));
    EXPECT_EQ(head[cspField],
              "script-src 'self' 'nonce-2' " + std::string(test::fixtureScriptHash));
}

// HTTP/1.1 stays open unless told to close, and HTTP/1.0 closes unless asked to keep alive. Any
// other version gets 505 with no body and no Content-Type, answered as HTTP/1.1 and closing.
TEST_F(PageHttp, VersionsAndConnections) {
    struct Case {
        unsigned version;
        const char* connection; // nullptr: no Connection header
        http::status status;
        unsigned responseVersion;
        bool keepAlive;
    };
    const Case cases[] = {
        {11, nullptr, http::status::ok, 11, true},
        {11, "close", http::status::ok, 11, false},
        {10, nullptr, http::status::ok, 10, false},
        {10, "keep-alive", http::status::ok, 10, true},
        {20, nullptr, http::status::http_version_not_supported, 11, false},
        {12, nullptr, http::status::http_version_not_supported, 11, false},
        {9, nullptr, http::status::http_version_not_supported, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "HTTP " << c.version << " " << (c.connection ? c.connection : "-"));
        auto r = request(http::verb::get, "/main.js", c.version);
        if (c.connection)
            r.set(http::field::connection, c.connection);
        auto response = answerPageRequest(assets_, r, exampleTime);
        EXPECT_EQ(response.result(), c.status);
        EXPECT_EQ(response.version(), c.responseVersion);
        EXPECT_EQ(response.keep_alive(), c.keepAlive);
        if (c.status != http::status::ok) {
            EXPECT_TRUE(response.body().empty());
            EXPECT_EQ(response.count(http::field::content_type), 0u);
        }
    }
}

// Only a Transfer-Encoding list whose last coding is chunked is accepted; every other value, the
// empty one included, gets 400 and closes. Under HTTP/1.0 even an accepted chunked body closes the
// connection despite keep-alive.
TEST_F(PageHttp, TransferCodingsOtherThanChunkedLastAreRefused) {
    struct Case {
        const char* transferEncoding;
        unsigned version;
        const char* connection; // nullptr: no Connection header
        http::status status;
        bool keepAlive;
    };
    const Case cases[] = {
        {"chunked", 11, nullptr, http::status::ok, true},
        {"gzip, chunked", 11, nullptr, http::status::ok, true},
        {"gzip", 11, nullptr, http::status::bad_request, false},
        {"chunked, gzip", 11, nullptr, http::status::bad_request, false},
        {"identity", 11, nullptr, http::status::bad_request, false},
        {"", 11, nullptr, http::status::bad_request, false},
        {"chunked", 10, "keep-alive", http::status::ok, false},
        {"gzip", 10, "keep-alive", http::status::bad_request, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "Transfer-Encoding: " << c.transferEncoding << " HTTP " << c.version);
        auto r = request(http::verb::post, "/main.js", c.version);
        r.set(http::field::transfer_encoding, c.transferEncoding);
        if (c.connection)
            r.set(http::field::connection, c.connection);
        auto response = answerPageRequest(assets_, r, exampleTime);
        EXPECT_EQ(response.result(), c.status);
        EXPECT_EQ(response.keep_alive(), c.keepAlive);
        if (c.status != http::status::ok) {
            EXPECT_TRUE(response.body().empty());
            EXPECT_EQ(response.count(http::field::content_type), 0u);
        }
    }
}

// Without /index.html nothing resolves for "/", so GET and HEAD both get 500. The body is empty,
// Content-Length is 0 and the asset headers are absent, yet the connection stays open.
TEST(PageHttpFailures, NothingResolvedIsA500WithoutAssetHeaders) {
    test::FixtureBundle fixture;
    fixture.file("/main.js", test::fixtureScript);
    const PageBundle bundle = fixture.bundle();
    const AssetContext assets{&bundle, "script-src 'self'", [] { return std::uint64_t{1}; }};
    for (auto method : {http::verb::get, http::verb::head}) {
        auto response = answerPageRequest(assets, request(method, "/"), exampleTime);
        EXPECT_EQ(response.result(), http::status::internal_server_error);
        EXPECT_EQ(response[http::field::content_length], "0");
        EXPECT_TRUE(response.body().empty());
        EXPECT_TRUE(response.keep_alive());
        for (std::string_view field : {"Content-Type", "Content-Security-Policy", "Cache-Control"})
            EXPECT_EQ(response.count(field), 0u) << field;
    }
}

// A request line with a well-formed HTTP/x.y version other than 1.0 or 1.1 gets 505, even without
// a Host header or with an unknown method. Anything else the parser cannot read, including a
// two-digit major version, gets 400. Every such answer is HTTP/1.1, closes the connection and has
// no body.
TEST(PageHttpFailures, UnreadableRequestsAre400Or505) {
    const std::pair<std::string_view, http::status> cases[] = {
        {"GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", http::status::http_version_not_supported},
        {"GET / HTTP/1.2\r\n\r\n", http::status::http_version_not_supported},
        {"BREW /pot HTTP/0.9\r\n\r\n", http::status::http_version_not_supported},
        {"GET / HTTP/1.1\r\nHost localhost\r\n\r\n", http::status::bad_request},
        {"GET / HTTP/10.0\r\n\r\n", http::status::bad_request},
        {"GET / HTTX/2.0\r\n\r\n", http::status::bad_request},
        {"GET HTTP/2.0\r\n\r\n", http::status::bad_request}, // no target
        {" / HTTP/2.0\r\n\r\n", http::status::bad_request},  // no method
        {"HELLO\r\n\r\n", http::status::bad_request},
        {"", http::status::bad_request},
    };
    for (const auto& [received, status] : cases) {
        auto response = answerUnreadableRequest(received, exampleTime);
        EXPECT_EQ(response.result(), status) << received;
        EXPECT_FALSE(response.keep_alive());
        EXPECT_EQ(response[http::field::content_length], "0");
        EXPECT_EQ(response.version(), 11u);
    }
}

} // namespace
} // namespace nth

/*
 * Follows a request target through several steps. pathFromTarget keeps the still-encoded path of a
 * valid URI and leaves other text as it is. assetPath percent-decodes it into UTF-8 with U+FFFD
 * replacements, and bundleKey normalises separators. candidateKeys lists the keys to try, in
 * order, ending with /index.html. resolveAsset serves the first key that exists and decompresses,
 * so a broken entry counts as absent, and without a readable document nothing resolves.
 */
#include "core/asset_resolver.hpp"
#include "core/request_path.hpp"
#include "core/utf8.hpp"
#include "page_fixture.hpp"

#include <gtest/gtest.h>
#include <map>

namespace nth {
namespace {

const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD

// Halving a compressed stream leaves it unreadable, so the entry behaves as missing.
std::vector<std::uint8_t> truncatedBrotli(std::string_view text) {
    auto bytes = test::brotli(text);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// Every way of asking for a file, from the raw request target to what is served. No policy here,
// so a document is served exactly as stored.
TEST(RequestPath, EveryTargetFindsItsFile) {
    const std::string docs = "<!DOCTYPE html><p>docs</p>";
    const std::string oddName = "console.log('odd name');";
    auto fixture = test::pageFixture();
    // Neither "/docs.html" nor "/broken.js" decompresses, so both count as absent.
    fixture.raw("/docs.html", {0x1b, 0xff, 0xff, 0xff, 0x00})
        .file("/docs/index.html", docs)
        .raw("/broken.js", truncatedBrotli(std::string(4000, 'x') + "tail"))
        .file("/" + replacement + ".js", oddName);
    const PageBundle bundle = fixture.bundle();
    // "/odd.js" is only a label for the file stored under the U+FFFD name.
    const std::map<std::string, std::string> contents = {
        {"/index.html", test::fixtureDocument},
        {"/main.js", test::fixtureScript},
        {"/style.css", test::fixtureStyle},
        {"/logo.png", test::pngBytes},
        {"/docs/index.html", docs},
        {"/odd.js", oddName},
    };

    struct Case {
        std::string target;
        std::string served; // key in `contents`
        std::string mimeType;
    };
    // "/%C0%AF.js" decodes to two replacement characters and so misses the single-U+FFFD file.
    // "/%2E%2E/main.js" decodes to "../main.js", whose key keeps the ".." and matches nothing.
    // Both fall back to the document.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/index", "/index.html", "text/html"},       // ".html" appended
        {"/nothing", "/index.html", "text/html"},     // the document answers every miss
        {"/favicon.ico", "/index.html", "text/html"}, // sniffed, not by extension
        {"/a/b.css", "/index.html", "text/html"},
        {"/main.js", "/main.js", "text/javascript"},
        {"/main.js?v=2", "/main.js", "text/javascript"},
        {"/main.js#x", "/main.js", "text/javascript"},
        {"/main.js/", "/main.js", "text/javascript"},
        {"/%6Dain.js", "/main.js", "text/javascript"},
        {"//main.js", "/main.js", "text/javascript"},
        {"/./main.js", "/main.js", "text/javascript"},
        {"\\main.js", "/main.js", "text/javascript"}, // not a URI: taken as it is
        {"/sub\\..\\main.js", "/index.html", "text/html"},
        {"/MAIN.JS", "/index.html", "text/html"}, // keys are case-sensitive
        {"/../main.js", "/index.html", "text/html"},
        {"/%2E%2E/main.js", "/index.html", "text/html"},
        {"http://localhost:1234/main.js", "/main.js", "text/javascript"},
        {"http://localhost:1234", "/index.html", "text/html"},
        {"*", "/index.html", "text/html"},
        {"/style.css", "/style.css", "text/css"},
        {"/logo.png", "/logo.png", "image/png"},
        {"/docs", "/docs/index.html", "text/html"}, // "/docs.html" is broken
        {"/docs/", "/docs/index.html", "text/html"},
        {"/broken.js", "/index.html", "text/html"},
        // Invalid UTF-8 after percent-decoding: each bad sequence becomes one U+FFFD.
        {"/%FF.js", "/odd.js", "text/javascript"},
        {"/%E2%82.js", "/odd.js", "text/javascript"},  // truncated three-byte sequence
        {"/%C0%AF.js", "/index.html", "text/html"},    // overlong: two replacements
        {"/%ED%A0%80.js", "/index.html", "text/html"}, // a surrogate: three
        {"/%zz.js", "/index.html", "text/html"},       // not a percent sequence: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("target " + c.target);
        // With no policy and no nonce source, every file is compared as stored and no header
        // appears.
        auto asset = resolveAsset({&bundle, std::nullopt, {}}, pathFromTarget(c.target));
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->bytes, contents.at(c.served));
        EXPECT_EQ(asset->mimeType, c.mimeType);
        EXPECT_FALSE(asset->cspHeader.has_value());
    }
}

TEST(RequestPath, NothingResolvesWithoutTheDocument) {
    test::FixtureBundle fixture;
    // The document's bytes do not decompress, so it counts as absent.
    fixture.file("/main.js", test::fixtureScript).raw("/index.html", {1, 2, 3});
    const PageBundle bundle = fixture.bundle();
    const AssetContext context{&bundle, std::nullopt, {}};
    for (const char* target : {"/", "/nothing", "/index.html"}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(resolveAsset(context, pathFromTarget(target)).has_value());
    }
    EXPECT_TRUE(resolveAsset(context, "/main.js").has_value());
    // A null bundle resolves nothing.
    EXPECT_FALSE(resolveAsset({nullptr, std::nullopt, {}}, "/main.js").has_value());
}

TEST(RequestPath, TargetsReduceToTheirEncodedPath) {
    // Only valid URIs are reduced: query and fragment are cut, an absolute URI without a path
    // gives "/", and nothing is decoded. A backslash, a space, a bad escape or a second "#" makes
    // the whole target come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/a%20b?q=%20#f", "/a%20b"},
        {"//x//y", "//x//y"},
        {"http://localhost:1/p?q", "/p"},
        {"http://localhost:1", "/"},
        {"http://localhost:1?q", "/"},
        {"\\main.js", "\\main.js"},       // backslash: not a URI
        {"/a b", "/a b"},                 // space: not a URI
        {"/%zz?q", "/%zz?q"},             // bad escape: not a URI, query kept
        {"/main.js#a#b", "/main.js#a#b"}, // a second "#": not a URI
        {"", ""},
    };
    for (const auto& [target, path] : cases)
        EXPECT_EQ(pathFromTarget(target), path) << target;
}

TEST(RequestPath, DecodingGivesUtf8WithReplacements) {
    // One leading and one trailing slash are dropped, so "//" becomes empty and "///" a single
    // slash; "/" and "" name index.html, yet "%2F" decodes to a slash and gives empty. Each
    // malformed sequence becomes U+FFFD: an overlong pair gives two, a code point above U+10FFFF
    // four, while an incomplete or non-hex escape stays literal.
    const std::pair<std::string, std::string> cases[] = {
        {"/main.js/", "main.js"},
        {"/", "index.html"},
        {"", "index.html"},
        {"//", ""},
        {"///", "/"},
        {"%2F", ""},
        {"/caf%C3%A9", "caf\xC3\xA9"},
        {"/caf\xC3\xA9", "caf\xC3\xA9"},
        {"/%F0%9F%8E%B5", "\xF0\x9F\x8E\xB5"},
        {"/%FF", replacement},
        {"/%C3", replacement},
        {"/%C3%28", replacement + "("},
        {"/%E2%82%28", replacement + "("},
        {"/%F0%9F%8E", replacement},
        {"/%C0%AF", replacement + replacement},
        {"/%F4%90%80%80", replacement + replacement + replacement + replacement},
        {"/%80%80", replacement + replacement},
        {"/100%", "100%"},
        {"/%4", "%4"},
        {"/%4g", "%4g"},
    };
    for (const auto& [path, decoded] : cases)
        EXPECT_EQ(assetPath(path), decoded) << path;
}

TEST(RequestPath, KeysNormaliseSeparatorsButNotDotDot) {
    // Repeated separators and "." segments go and backslashes become slashes, but ".." stays a
    // segment; an empty or "." candidate becomes "/".
    const std::pair<const char*, const char*> cases[] = {
        {"main.js", "/main.js"},
        {"./main.js", "/main.js"},
        {"/main.js", "/main.js"},
        {"\\main.js", "/main.js"},
        {"a//b\\.\\c", "/a/b/c"},
        {"../main.js", "/../main.js"},
        {"a/../main.js", "/a/../main.js"},
        {"", "/"},
        {".", "/"},
    };
    for (const auto& [candidate, key] : cases)
        EXPECT_EQ(bundleKey(candidate), key) << candidate;

    // "docs" is tried as is, with .html, as a directory index, and finally as the document.
    auto keys = candidateKeys("docs");
    EXPECT_EQ(keys[0], "/docs");
    EXPECT_EQ(keys[1], "/docs.html");
    EXPECT_EQ(keys[2], "/docs/index.html");
    EXPECT_EQ(keys[3], "/index.html");
}

TEST(RequestPath, LossyUtf8KeepsWellFormedText) {
    // Well-formed text, an existing U+FFFD and an embedded NUL pass through unchanged; only the
    // dangling lead byte is replaced.
    const std::string text = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5 \xEF\xBF\xBD";
    EXPECT_EQ(lossyUtf8(text), text);
    EXPECT_EQ(lossyUtf8("a\xC3"), "a" + replacement);
    EXPECT_EQ(lossyUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

} // namespace
} // namespace nth

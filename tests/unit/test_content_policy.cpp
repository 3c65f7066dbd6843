/*
 * Checks how a served HTML document gets its Content-Security-Policy. resolveAsset takes an
 * AssetContext of bundle, optional policy text and nonce source. It replaces the document's nonce
 * placeholders with drawn numbers and appends matching 'nonce-…' and hash sources to the parsed
 * policy. The tests compare headers directive by directive through parsePolicy, or as whole
 * strings when the counting source makes nonces 1, 2, 3. assetHeaders then turns a resolved asset
 * into ordered response headers, dropping a policy value that holds a non-ASCII byte or a line
 * break.
 */
#include "core/app_config.hpp"
#include "core/asset_resolver.hpp"
#include "core/content_policy.hpp"
#include "core/os_random.hpp"
#include "page_fixture.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>

namespace nth {
namespace {

// Hosts that buildConfiguredPolicy writes into the configured policy; the first two tests build
// their policy from this list.
const PolicyHosts publicHosts{
    "player.twitch.tv",     "embed.twitch.tv",      "www.twitch.tv",    "static.twitchcdn.net",
    "static-cdn.jtvnw.net", "fonts.googleapis.com", "fonts.gstatic.com"};

// Nonces 1, 2, 3, ... so that whole headers can be compared.
NonceSource counting() {
    // The counter lives in the init-capture, so every call to counting() starts a new sequence at
    // 1 and one case's nonces never depend on another's.
    return [next = std::uint64_t{0}]() mutable { return ++next; };
}

// Returns the sources of the first directive with the given name, or an empty list when the policy
// has none, so a missing directive and an empty one look alike.
std::vector<std::string> directive(const std::string& policy, const std::string& name) {
    for (auto& d : parsePolicy(policy))
        if (d.name == name)
            return d.sources;
    return {};
}

// Finds the first nonce="digits" attribute; an empty result means the document held no replaced
// placeholder.
std::string nonceAttribute(const std::string& document) {
    std::smatch match;
    static const std::regex attribute("nonce=\"([0-9]+)\"");
    return std::regex_search(document, match, attribute) ? match[1].str() : "";
}

TEST(ContentPolicy, ServedDocumentCarriesTheConfiguredPolicyPlusNonceAndHash) {
    const std::string configured = buildConfiguredPolicy(publicHosts);
    // The exact length pins the configured text, and the round trip shows it is already in the
    // form serializePolicy writes, so served headers can be compared with it.
    ASSERT_EQ(configured.size(), 626u);
    EXPECT_EQ(serializePolicy(parsePolicy(configured)), configured);

    auto fixture = test::pageFixture();
    const PageBundle bundle = fixture.bundle();
    // "/nothing" has no file of its own and is answered with the document, so it must carry a
    // policy too.
    for (const char* path : {"/", "/index.html", "/nothing"}) {
        SCOPED_TRACE(path);
        // osRandom64 draws real random values, so the nonce is checked only by shape: present, at
        // most 20 digits (the length of the largest 64-bit number), with no placeholder left.
        auto asset = resolveAsset({&bundle, configured, osRandom64}, path);
        ASSERT_TRUE(asset && asset->cspHeader);
        const std::string nonce = nonceAttribute(asset->bytes);
        ASSERT_FALSE(nonce.empty());
        ASSERT_LE(nonce.size(), 20u);
        EXPECT_EQ(asset->bytes.find(scriptNoncePlaceholder), std::string::npos);

        // Only script-src changes; every configured directive keeps its sources and its place.
        auto served = parsePolicy(*asset->cspHeader);
        auto expected = parsePolicy(configured);
        ASSERT_EQ(served.size(), expected.size());
        // Index 1 is taken to be script-src; the name check below fails if the configured order
        // differs. The nonce comes first, then the fixture script's hash.
        expected[1].sources.push_back("'nonce-" + nonce + "'");
        expected[1].sources.push_back(std::string(test::fixtureScriptHash));
        for (std::size_t i = 0; i < served.size(); ++i) {
            EXPECT_EQ(served[i].name, expected[i].name);
            EXPECT_EQ(served[i].sources, expected[i].sources) << served[i].name;
        }
        auto scriptSrc = directive(*asset->cspHeader, "script-src");
        // The configured script-src already lists 'self', so it must not be added a second time.
        EXPECT_EQ(std::count(scriptSrc.begin(), scriptSrc.end(), "'self'"), 1);
    }
}

// Two resolutions through one context must not share a nonce, and each header must carry the nonce
// of its own document.
TEST(ContentPolicy, EveryResponseGetsNewNonces) {
    auto fixture = test::pageFixture();
    const PageBundle bundle = fixture.bundle();
    const AssetContext context{&bundle, buildConfiguredPolicy(publicHosts), osRandom64};
    auto first = resolveAsset(context, "/");
    auto second = resolveAsset(context, "/");
    ASSERT_TRUE(first && second);
    EXPECT_NE(nonceAttribute(first->bytes), nonceAttribute(second->bytes));
    // The optional headers are compared as values, so identical policy text would fail here.
    EXPECT_NE(first->cspHeader, second->cspHeader);
    EXPECT_NE(first->cspHeader->find("'nonce-" + nonceAttribute(first->bytes) + "'"),
              std::string::npos);
    EXPECT_NE(second->cspHeader->find("'nonce-" + nonceAttribute(second->bytes) + "'"),
              std::string::npos);
}

// How the policy text, the placeholders and the hashes combine, one document per case.
TEST(ContentPolicy, PoliciesAreExtendedAsDocumentsRequire) {
    using Kind = SourceHash::Kind;
    // bundleHashes apply to every document in the bundle, documentHashes only to /index.html;
    // expectedPolicy is the whole header text.
    struct Case {
        const char* name;
        std::string policy;
        std::string document;
        std::vector<std::pair<Kind, std::string>> bundleHashes;
        std::vector<std::pair<Kind, std::string>> documentHashes;
        std::string expectedPolicy;
        std::string expectedDocument;
    };
    // In the third case the two script placeholders draw 1 and 2 before the style placeholder
    // draws 3, so the document reads "1 3 2" and each directive lists its nonces in draw order. In
    // the fourth, style-src gains 'self' before its hash just as script-src does, and the bundle's
    // hashes precede the document's.
    const Case cases[] = {
        {"script-src without 'self' gets it before the nonce",
         "default-src 'none'; script-src https://a.example",
         "<html><script nonce=\"__DESKTOP_SCRIPT_NONCE__\"></script>",
         {{Kind::Script, "'sha256-js'"}},
         {},
         "default-src 'none'; script-src https://a.example 'self' 'nonce-1' 'sha256-js'",
         "<html><script nonce=\"1\"></script>"},
        {"a missing script-src is created at the end",
         "default-src 'self'",
         "<html>",
         {{Kind::Script, "'sha256-js'"}},
         {},
         "default-src 'self'; script-src 'self' 'sha256-js'",
         "<html>"},
        {"each placeholder has its own nonce, in order",
         "script-src 'self'; style-src 'self'",
         "<html>__DESKTOP_SCRIPT_NONCE__ __DESKTOP_STYLE_NONCE__ __DESKTOP_SCRIPT_NONCE__",
         {},
         {},
         "script-src 'self' 'nonce-1' 'nonce-2'; style-src 'self' 'nonce-3'",
         "<html>1 3 2"},
        {"hashes split by kind; the document's own come after the bundle's",
         "script-src 'self'; style-src 'unsafe-inline'",
         "<html>",
         {{Kind::Style, "'sha256-css'"}, {Kind::Script, "'sha256-a'"}},
         {{Kind::Script, "'sha256-b'"}},
         "script-src 'self' 'sha256-a' 'sha256-b'; style-src 'unsafe-inline' 'self' 'sha256-css'",
         "<html>"},
        {"nothing to add: the policy stays as written, untidy spacing aside",
         " default-src  'self' ;script-src https://a.example;; ",
         "<html>",
         {},
         {},
         "default-src 'self'; script-src https://a.example",
         "<html>"},
        {"a later directive replaces an earlier one in its place",
         "script-src https://old.example; img-src data:; script-src https://new.example",
         "<html>__DESKTOP_SCRIPT_NONCE__",
         {},
         {},
         "script-src https://new.example 'self' 'nonce-1'; img-src data:",
         "<html>1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bundle per case, holding only /index.html, so no fixture file adds hashes.
        test::FixtureBundle fixture;
        fixture.file("/index.html", c.document);
        for (const auto& [kind, source] : c.bundleHashes)
            fixture.hash(kind, source);
        for (const auto& [kind, source] : c.documentHashes)
            fixture.documentHash("/index.html", kind, source);
        const PageBundle bundle = fixture.bundle();
        // counting() is created per case, so its nonces start at 1 again.
        auto asset = resolveAsset({&bundle, c.policy, counting()}, "/");
        ASSERT_TRUE(asset && asset->cspHeader);
        EXPECT_EQ(*asset->cspHeader, c.expectedPolicy);
        EXPECT_EQ(asset->bytes, c.expectedDocument);
    }
}

TEST(ContentPolicy, OnlyHtmlDocumentsHaveAPolicy) {
    auto fixture = test::pageFixture();
    // Registers a hash for another document, which must not appear in the header served for "/".
    fixture.documentHash("/other.html", SourceHash::Kind::Script, "'sha256-other'");
    const PageBundle bundle = fixture.bundle();
    const AssetContext withPolicy{&bundle, "script-src 'self'", counting()};
    // Even with a policy, scripts, styles and images get no header.
    for (const char* path : {"/main.js", "/style.css", "/logo.png"}) {
        auto asset = resolveAsset(withPolicy, path);
        ASSERT_TRUE(asset) << path;
        EXPECT_FALSE(asset->cspHeader) << path;
    }
    // Another document's own hashes stay with that document.
    auto document = resolveAsset(withPolicy, "/");
    ASSERT_TRUE(document && document->cspHeader);
    EXPECT_EQ(document->cspHeader->find("other"), std::string::npos);
}

// With no policy text the nonce source must never be called, and the document is served byte for
// byte with its placeholders still in it.
TEST(ContentPolicy, WithoutAPolicyPlaceholdersStayAndNoHeaderIsMade) {
    auto fixture = test::pageFixture();
    const PageBundle bundle = fixture.bundle();
    bool nonceDrawn = false;
    auto asset = resolveAsset({&bundle, std::nullopt,
                               [&] {
                                   nonceDrawn = true;
                                   return std::uint64_t{1};
                               }},
                              "/");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, test::fixtureDocument);
    EXPECT_FALSE(asset->cspHeader);
    EXPECT_FALSE(nonceDrawn);
    for (const auto& [name, value] : assetHeaders(*asset))
        EXPECT_NE(name, "Content-Security-Policy");
}

// 0, 7 and the largest 64-bit value each become their plain decimal text; replaceNoncePlaceholders
// returns one nonce per replaced placeholder.
TEST(ContentPolicy, NoncesAreDecimalWithoutLeadingZeros) {
    for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{7}, UINT64_MAX}) {
        std::string text = "a __DESKTOP_SCRIPT_NONCE__ b";
        auto nonces = replaceNoncePlaceholders(text, scriptNoncePlaceholder, [&] { return value; });
        ASSERT_EQ(nonces.size(), 1u);
        EXPECT_EQ(nonces[0], std::to_string(value));
        EXPECT_EQ(text, "a " + std::to_string(value) + " b");
    }
}

// The valid two-byte sequence is kept and the lone 0xFF byte becomes the three-byte encoding of
// U+FFFD. An empty nonce source is enough because without a policy none is drawn.
TEST(ContentPolicy, DocumentsAreDecodedAsUtf8WithReplacements) {
    test::FixtureBundle fixture;
    fixture.file("/index.html", "<html>caf\xC3\xA9 \xFF</html>");
    const PageBundle bundle = fixture.bundle();
    auto asset = resolveAsset({&bundle, std::nullopt, {}}, "/");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->bytes, "<html>caf\xC3\xA9 \xEF\xBF\xBD</html>");
}

// Headers come in a fixed order: Content-Type, the policy when present, then Cache-Control:
// no-cache. A policy value with a non-ASCII byte or a CR LF is dropped whole while the other
// headers stay; a tab is kept.
TEST(AssetHeaders, InOrderAndOnlyPlainAscii) {
    struct Case {
        const char* name;
        PageAsset asset;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"document",
         {"<html>", "text/html", "script-src 'self'"},
         {{"Content-Type", "text/html"},
          {"Content-Security-Policy", "script-src 'self'"},
          {"Cache-Control", "no-cache"}}},
        {"script",
         {"1", "text/javascript", std::nullopt},
         {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-cache"}}},
        {"non-ASCII policy left out",
         {"<html>", "text/html", "script-src https://caf\xC3\xA9.example"},
         {{"Content-Type", "text/html"}, {"Cache-Control", "no-cache"}}},
        {"a line break would split the header",
         {"<html>", "text/html", "script-src 'self'\r\nSet-Cookie: a=b"},
         {{"Content-Type", "text/html"}, {"Cache-Control", "no-cache"}}},
        {"tabs are plain text",
         {"<html>", "text/html", "a\tb"},
         {{"Content-Type", "text/html"},
          {"Content-Security-Policy", "a\tb"},
          {"Cache-Control", "no-cache"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(assetHeaders(c.asset), c.expected) << c.name;
}

} // namespace
} // namespace nth

/*
 * Checks contentTypeFor(path, body). It first sniffs the body for an HTML or PNG signature, then
 * maps the path's extension through a fixed table. A .svg path is decided by its extension alone,
 * and anything unrecognised is served as text/html.
 */
#include "core/content_type.hpp"
#include "page_fixture.hpp"

#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace nth {
namespace {

TEST(ContentType, EveryHtmlSignatureIsSniffedInAnyCaseAfterWhiteSpace) {
    const char* signatures[] = {"<!DOCTYPE HTML",
                                "<HTML",
                                "<HEAD",
                                "<SCRIPT",
                                "<IFRAME",
                                "<H1",
                                "<DIV",
                                "<FONT",
                                "<TABLE",
                                "<A",
                                "<STYLE",
                                "<TITLE",
                                "<B",
                                "<BODY",
                                "<BR",
                                "<P",
                                "<!--"};
    // Each signature is tried as written, in lower case, and after every HTML white-space
    // character. A .css path is used so that a missed sniff shows up as text/css.
    for (std::string signature : signatures) {
        std::string lower = signature;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string bodies[] = {signature + ">", lower + " x", " \t\n\f\r" + lower + ">"};
        for (const auto& body : bodies) {
            SCOPED_TRACE(body);
            // The sniffed type wins over the extension.
            EXPECT_EQ(contentTypeFor("style.css", body), "text/html");
        }
        // A signature must end at ">" or a space: "<Bx", "<A" at the very end do not count.
        EXPECT_EQ(contentTypeFor("style.css", signature + "x"), "text/css") << signature;
        // A body that is exactly the signature has nothing after it to end it, so the extension
        // decides.
        EXPECT_EQ(contentTypeFor("style.css", signature), "text/css") << signature;
    }
}

TEST(ContentType, BodyFirstThenExtension) {
    struct Case {
        const char* path;
        std::string body;
        std::string_view expected;
    };
    // Extensions are compared case-sensitively and only the last dot of the last path segment
    // counts: "a.JS" and "dir.d/file" fall through to text/html, while "archive.tar.json" uses
    // .json. Extensions absent from the table, such as .png and .gif, also give text/html unless
    // the body is sniffed.
    const Case cases[] = {
        // Sniffed.
        {"logo.png", test::pngBytes, "image/png"},
        {"logo.txt", test::pngBytes, "image/png"},
        {"index", "<!DOCTYPE html>\n<html>", "text/html"},
        {"x.js", "<html>", "text/html"},
        // Not a signature, so the extension decides.
        {"x.js", "\v<html>", "text/javascript"}, // vertical tab is not HTML white space
        {"x.js", "<htm>", "text/javascript"},
        {"x.js", "<!-- comment-->", "text/html"},
        {"x.js", "<!--x", "text/javascript"},
        {"x.png", std::string("\x89PNG\r\n\x1A", 7), "text/html"}, // short of the signature
        {"x.txt", "", "text/plain"},
        // ".svg" goes by extension whatever the body says.
        {"icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        {"icon.svg", "<html>", "image/svg+xml"},
        {"icon.svg", test::pngBytes, "image/svg+xml"},
        // The extension table.
        {"a.css", "a{}", "text/css"},
        {"a.less", "a{}", "text/css"},
        {"a.sass", "a{}", "text/css"},
        {"a.styl", "a{}", "text/css"},
        {"a.csv", "1,2", "text/csv"},
        {"a.html", "text", "text/html"},
        {"a.ico", "icon", "image/vnd.microsoft.icon"},
        {"a.js", "1", "text/javascript"},
        {"a.mjs", "1", "text/javascript"},
        {"a.json", "{}", "application/json"},
        {"a.jsonld", "{}", "application/ld+json"},
        {"a.mp4", "....ftyp", "video/mp4"},
        {"a.bin", "\x01", "application/octet-stream"},
        {"a.rtf", "{\\rtf1}", "application/rtf"},
        {"a.svg", "<svg/>", "image/svg+xml"},
        {"a.txt", "text", "text/plain"},
        // Anything else is taken for a document.
        {"a.JS", "1", "text/html"},
        {"a.gif", "GIF89a", "text/html"},
        {"noextension", "1", "text/html"},
        {"dir.d/file", "1", "text/html"},
        {"a.", "1", "text/html"},
        {"archive.tar.json", "1", "application/json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(contentTypeFor(c.path, c.body), c.expected) << c.path << " / " << c.body;
}

} // namespace
} // namespace nth

/*
 * Picks the Content-Type for a served file. contentTypeFor sniffs the body first, except for paths
 * ending in .svg, and otherwise falls back to the file extension. Sniffing recognizes the PNG
 * signature and HTML-like starts after leading white space. Unknown or missing extensions give
 * text/html.
 */
#include "core/content_type.hpp"

#include <array>
#include <utility>

namespace nth {

namespace {

constexpr std::string_view pngSignature{"\x89PNG\r\n\x1A\n", 8};

// Followed by ">" or a space; compared without regard to ASCII case.
constexpr std::array htmlSignatures = {
    std::string_view("<!DOCTYPE HTML"),
    std::string_view("<HTML"),
    std::string_view("<HEAD"),
    std::string_view("<SCRIPT"),
    std::string_view("<IFRAME"),
    std::string_view("<H1"),
    std::string_view("<DIV"),
    std::string_view("<FONT"),
    std::string_view("<TABLE"),
    std::string_view("<A"),
    std::string_view("<STYLE"),
    std::string_view("<TITLE"),
    std::string_view("<B"),
    std::string_view("<BODY"),
    std::string_view("<BR"),
    std::string_view("<P"),
    std::string_view("<!--"),
};

// Extensions match exactly and case-sensitively, so "CSS" falls back to text/html.
constexpr std::pair<std::string_view, std::string_view> extensionTypes[] = {
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

constexpr std::string_view fallbackType = "text/html";

char asciiUpper(char c) {
    // Folds only ASCII letters; other bytes pass through unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view upperPrefix) {
    // The prefix is already upper case, so only the text is folded.
    if (text.size() < upperPrefix.size())
        return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i)
        if (asciiUpper(text[i]) != upperPrefix[i])
            return false;
    return true;
}

bool isHtmlWhiteSpace(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool startsLikeHtml(std::string_view body) {
    std::size_t start = 0;
    // Leading HTML white space is skipped before any signature is compared.
    while (start < body.size() && isHtmlWhiteSpace(body[start]))
        ++start;
    body.remove_prefix(start);
    for (auto signature : htmlSignatures) {
        // A body ending right after a signature has no following character and does not count.
        // "<p>" matches "<P", but "<pre>" does not, since 'r' follows.
        if (!startsWithIgnoringCase(body, signature) || body.size() == signature.size())
            continue;
        char next = body[signature.size()];
        if (next == '>' || next == ' ')
            return true;
    }
    return false;
}

} // namespace

std::optional<std::string_view> sniffContentType(std::string_view body) {
    // The PNG signature is checked before the HTML signatures.
    if (body.starts_with(pngSignature))
        return "image/png";
    if (startsLikeHtml(body))
        return "text/html";
    return std::nullopt;
}

std::string_view contentTypeByExtension(std::string_view path) {
    // Takes the last dot anywhere in the path, so "a.b/c" gives the extension "b/c", which matches
    // nothing.
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return fallbackType;
    auto extension = path.substr(dot + 1);
    for (const auto& [name, type] : extensionTypes)
        if (name == extension)
            return type;
    return fallbackType;
}

std::string_view contentTypeFor(std::string_view path, std::string_view body) {
    // For .svg paths sniffing is skipped, so they get image/svg+xml even when the body starts like
    // HTML.
    if (!path.ends_with(".svg"))
        if (auto sniffed = sniffContentType(body))
            return *sniffed;
    return contentTypeByExtension(path);
}

} // namespace nth

/*
 * Turns a raw request target into the bundle keys that may answer it. pathFromTarget pulls out the
 * still-encoded path, assetPath decodes and trims it, and candidateKeys expands it into four keys
 * tried in order. A target that parses neither as origin form nor as an absolute URI is passed
 * through as its own path.
 */
#include "core/request_path.hpp"

#include "core/asset_resolver.hpp"
#include "core/utf8.hpp"

#include <boost/url/parse.hpp>

namespace nth {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A request target in origin form may begin with "//" (an empty first segment): it names a path,
// not an authority as it would in a general URI reference. Fragments are not part of the
// request-target grammar, but clients do send them; they are dropped like the query.
bool parsesAsOriginForm(std::string_view target, std::string& path) {
    auto hash = target.find('#');
    // Any character not allowed in a fragment fails the whole target, which is then returned raw.
    if (hash != std::string_view::npos && !boost::urls::parse_uri_reference(target.substr(hash)))
        return false;
    auto origin = boost::urls::parse_origin_form(target.substr(0, hash));
    if (!origin)
        return false;
    path = std::string(origin->encoded_path());
    return true;
}

} // namespace

std::string pathFromTarget(std::string_view rawTarget) {
    std::string path;
    if (rawTarget.starts_with('/')) {
        if (!parsesAsOriginForm(rawTarget, path))
            return std::string(rawTarget);
    } else if (auto absolute = boost::urls::parse_uri(rawTarget)) {
        path = std::string(absolute->encoded_path());
    } else {
        return std::string(rawTarget);
    }
    return path.empty() ? "/" : path;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Decoding is one pass only, so "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string assetPath(std::string_view requestPath) {
    // Only a literal trailing slash is removed, before decoding, so "/a%2F" still becomes "a/".
    if (requestPath.ends_with('/'))
        requestPath.remove_suffix(1);
    std::string path = lossyUtf8(percentDecode(requestPath));
    if (path.empty())
        return "index.html";
    if (path.front() == '/')
        path.erase(0, 1);
    return path;
}

std::string bundleKey(std::string_view candidate) {
    std::string key;
    std::size_t start = 0;
    // The final segment is read when start reaches the end, and empty or "." segments are skipped,
    // so "a\./b//c" gives "/a/b/c".
    while (start <= candidate.size()) {
        std::size_t end = candidate.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = candidate.size();
        std::string_view segment = candidate.substr(start, end - start);
        if (!segment.empty() && segment != ".") {
            key += '/';
            key += segment;
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

std::array<std::string, 4> candidateKeys(std::string_view assetPath) {
    std::string path(assetPath);
    // For "music" the keys are "/music", "/music.html", "/music/index.html" and "/index.html".
    return {bundleKey(path), bundleKey(path + ".html"), bundleKey(path + "/index.html"),
            bundleKey("index.html")};
}

} // namespace nth

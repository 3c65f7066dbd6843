#pragma once

// From a request's path to the bundle keys that may answer it. Pure text functions; the bundle
// itself is consulted by resolveAsset.

#include <array>
#include <string>
#include <string_view>

namespace nth {

// RFC 3986 percent-decoding to bytes. A "%" not followed by two hex digits stays as it is.
std::string percentDecode(std::string_view text);

// The path as the lookup sees it: one trailing "/" removed, percent-decoded into UTF-8 (ill-formed
// bytes become U+FFFD), one leading "/" removed; "index.html" when nothing is left. Its extension
// also decides the Content-Type when the body does not.
std::string assetPath(std::string_view requestPath);

// A bundle key: "/" before each segment, where both "/" and "\" separate segments and empty and
// "." segments are dropped. ".." stays, so it can only name a file that does not exist.
std::string bundleKey(std::string_view candidate);

// The keys tried for an asset path, first hit wins: the path, the path + ".html", the path +
// "/index.html", and the document "/index.html".
std::array<std::string, 4> candidateKeys(std::string_view assetPath);

} // namespace nth

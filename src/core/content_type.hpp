#pragma once

#include <optional>
#include <string_view>

namespace nth {

// The type a body's leading bytes prove: "image/png" for the PNG signature, "text/html" for a
// document that starts (after white space) with one of the common HTML openings. Nothing when the
// bytes prove nothing.
std::optional<std::string_view> sniffContentType(std::string_view body);

// The type the text after the path's last "." names; "text/html" for anything unknown.
std::string_view contentTypeByExtension(std::string_view path);

// The Content-Type of a served file: by its bytes first, by its path's extension otherwise.
// ".svg" goes by extension only, since an SVG image may well open like an HTML document.
std::string_view contentTypeFor(std::string_view path, std::string_view body);

} // namespace nth

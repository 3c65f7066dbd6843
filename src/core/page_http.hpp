#pragma once

// The page server's answers, as a function from a complete request to a complete response. The
// network side (page_server.cpp) only reads requests, calls this and writes what it returns.

#include "core/asset_resolver.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace nth {

using PageHttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using PageHttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr std::string_view pageServerName = "NovaTideHum-Player";

// What the server's parser accepts of one request; anything larger is refused with 400. The page's
// own requests are a few hundred bytes of headers and carry no body.
inline constexpr std::uint32_t pageRequestHeaderLimit = 16 * 1024;
inline constexpr std::uint64_t pageRequestBodyLimit = 1024 * 1024;

// The response to one request of any method: 200 with the resolved asset and its headers, or 500
// with an empty body when nothing resolves; 505 for an HTTP version other than 1.0 and 1.1; 400,
// closing the connection, for a Transfer-Encoding whose last coding is not chunked. A HEAD
// request gets what a GET would get (Content-Length included) but an empty body, which the writer
// then sends as headers alone. Every response carries "Server" and a "Date" of `now`.
PageHttpResponse answerPageRequest(const AssetContext& assets, const PageHttpRequest& request,
                                   std::chrono::system_clock::time_point now);

// The response to bytes received that the parser refused as a request: 505 when they start with
// a well-formed request line of an HTTP version other than 1.0 and 1.1 (which the parser refuses
// outright), 400 for everything else. The connection closes after it.
PageHttpResponse answerUnreadableRequest(std::string_view received,
                                         std::chrono::system_clock::time_point now);

// RFC 9110 IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point time);

} // namespace nth

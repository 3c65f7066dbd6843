#include "core/page_http.hpp"

#include <cstdio>

namespace nth {

namespace http = boost::beast::http;

namespace {

PageHttpResponse baseResponse(http::status status, unsigned version,
                              std::chrono::system_clock::time_point now) {
    PageHttpResponse response{status, version};
    response.set(http::field::server, pageServerName);
    response.set(http::field::date, httpDate(now));
    return response;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "<method> <target> HTTP/<digit>.<digit>" with a version we do not speak.
bool otherHttpVersion(std::string_view received) {
    std::string_view line = received.substr(0, received.find("\r\n"));
    auto lastSpace = line.rfind(' ');
    auto firstSpace = line.find(' ');
    if (lastSpace == std::string_view::npos || firstSpace == 0 || firstSpace == lastSpace)
        return false;
    std::string_view version = line.substr(lastSpace + 1);
    if (version.size() != 8 || !version.starts_with("HTTP/") || !isDigit(version[5]) ||
        version[6] != '.' || !isDigit(version[7]))
        return false;
    return version != "HTTP/1.0" && version != "HTTP/1.1";
}

} // namespace

std::string httpDate(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    constexpr const char* weekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{floor<seconds>(time - day)};
    weekday wd{day};
    char text[32];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                  weekdays[wd.c_encoding()], unsigned(date.day()),
                  months[unsigned(date.month()) - 1], int(date.year()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return text;
}

PageHttpResponse answerPageRequest(const AssetContext& assets, const PageHttpRequest& request,
                                   std::chrono::system_clock::time_point now) {
    // Beast's parser already refuses other versions; this keeps the function whole on its own.
    if (request.version() != 10 && request.version() != 11) {
        auto response = baseResponse(http::status::http_version_not_supported, 11, now);
        response.keep_alive(false);
        response.prepare_payload();
        return response;
    }

    // A request body is framed by chunked coding as the last transfer coding, or not by a
    // transfer coding at all. With any other the parser has taken the body as empty, and what the
    // client sent as body would be read as the next request: refuse it and close instead.
    const bool transferCoded = request.count(http::field::transfer_encoding) != 0;
    if (transferCoded && !request.chunked()) {
        auto response = baseResponse(http::status::bad_request, request.version(), now);
        response.keep_alive(false);
        response.prepare_payload();
        return response;
    }

    auto asset = resolveAsset(assets, pathFromTarget(request.target()));
    auto response = baseResponse(asset ? http::status::ok : http::status::internal_server_error,
                                 request.version(), now);
    if (asset) {
        for (const auto& [name, value] : assetHeaders(*asset))
            response.set(name, value);
        response.body() = std::move(asset->bytes);
    }
    // HTTP/1.0 knows no transfer codings: such a message's framing cannot be trusted past it.
    response.keep_alive(request.keep_alive() && !(transferCoded && request.version() == 10));
    response.prepare_payload();
    if (request.method() == http::verb::head)
        response.body().clear(); // Content-Length stays that of the GET response
    return response;
}

PageHttpResponse answerUnreadableRequest(std::string_view received,
                                         std::chrono::system_clock::time_point now) {
    auto status = otherHttpVersion(received) ? http::status::http_version_not_supported
                                             : http::status::bad_request;
    auto response = baseResponse(status, 11, now);
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

} // namespace nth

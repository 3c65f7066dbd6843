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
    // The parser takes any "HTTP/<digit>.<digit>"; only the two versions we speak get an answer.
    if (request.version() != 10 && request.version() != 11) {
        auto response = baseResponse(http::status::http_version_not_supported, 11, now);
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
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    if (request.method() == http::verb::head)
        response.body().clear(); // Content-Length stays that of the GET response
    return response;
}

PageHttpResponse answerMalformedRequest(std::chrono::system_clock::time_point now) {
    auto response = baseResponse(http::status::bad_request, 11, now);
    response.keep_alive(false);
    response.prepare_payload();
    return response;
}

} // namespace nth

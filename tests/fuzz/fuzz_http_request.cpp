// The page server's HTTP request path: raw bytes from a client, read with Beast's parser under the
// server's limits, in pieces of a size the input chooses, answered by the pure request handler and
// serialised as the server writes it; requests follow each other on the connection while the
// responses keep it alive, as a session does.
//
// Input: one byte that sets how many bytes each read delivers (1 to 256), then what the client
// sends.

#include "core/app_config.hpp"
#include "core/asset_resolver.hpp"
#include "core/page_http.hpp"
#include "fuzz_check.hpp"

#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

const nth::AssetContext& assets() {
    static const nth::AssetContext context{&nth::builtInPageBundle,
                                           nth::assembleBuiltInConfig()->contentSecurityPolicy,
                                           [n = std::uint64_t{0}]() mutable { return ++n; }};
    return context;
}

bool isParseError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

void checkResponse(const nth::PageHttpResponse& response) {
    auto status = response.result_int();
    FUZZ_CHECK(status == 200 || status == 400 || status == 500 || status == 505);
    for (const auto& field : response)
        FUZZ_CHECK(nth::fuzz::isHeaderSafe(field.name_string()) &&
                   nth::fuzz::isHeaderSafe(field.value()));
    // What goes on the wire starts with a status line the client can read.
    std::ostringstream wire;
    wire << response;
    FUZZ_CHECK(wire.str().starts_with("HTTP/1."));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t readSize = std::size_t(data[0]) + 1;
    std::string_view sent(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));

    boost::asio::io_context io;
    beast::test::stream client(io, sent);
    client.read_size(readSize);
    client.close_remote(); // the client sends what it sends, then shuts its side

    beast::flat_buffer buffer;
    // Each request of the connection, until the connection would close.
    for (int requests = 0; requests < 64; ++requests) {
        std::optional<http::request_parser<http::string_body>> parser;
        parser.emplace();
        parser->header_limit(nth::pageRequestHeaderLimit);
        parser->body_limit(nth::pageRequestBodyLimit);
        beast::error_code ec;
        http::read(client, buffer, *parser, ec);
        if (ec == http::error::end_of_stream || ec == http::error::partial_message)
            return 0;
        if (ec && isParseError(ec)) {
            std::string_view received(static_cast<const char*>(buffer.data().data()),
                                      buffer.size());
            auto response = nth::answerUnreadableRequest(received, now);
            FUZZ_CHECK(!response.keep_alive());
            checkResponse(response);
            return 0;
        }
        if (ec)
            return 0; // the stream's own end
        const auto& request = parser->get();
        auto response = nth::answerPageRequest(assets(), request, now);
        // Every request the parser takes is answered from the bundle, unless its body's framing
        // is one the parser did not follow.
        const bool unframed = request.count(http::field::transfer_encoding) && !request.chunked();
        FUZZ_CHECK(response.result_int() == (unframed ? 400 : 200));
        FUZZ_CHECK(!unframed || !response.keep_alive());
        checkResponse(response);
        if (!response.keep_alive())
            return 0;
    }
    return 0;
}

#include "core/page_server.hpp"

#include "core/page_http.hpp"
#include "core/socket_inheritance.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace nth {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using beast::error_code;

// A client gets this long for each request (from the first byte it owes to the last) and for
// taking each response; a connection that idles or stalls past it is closed, so it holds nothing.
constexpr auto ioDeadline = std::chrono::seconds(30);
// How long to wait before accepting again when the process is out of descriptors or memory.
constexpr auto acceptBackoff = std::chrono::milliseconds(100);

// The client went away while we were answering: its problem, not the server's.
bool clientWentAway(const error_code& ec) {
    return ec == net::error::broken_pipe || ec == net::error::connection_reset ||
           ec == net::error::connection_aborted || ec == net::error::connection_refused ||
           ec == net::error::not_connected || ec == net::error::eof ||
           ec == net::error::operation_aborted || ec == beast::error::timeout;
}

// The process is short of a resource that closing connections gives back.
bool isTemporaryShortage(const error_code& ec) {
    return ec == net::error::no_descriptors || ec == std::errc::too_many_files_open_in_system ||
           ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

bool isParseError(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// What every connection of one server shares; lives as long as the server thread's io_context.
struct ServerContext {
    net::io_context& io;
    AssetContext assets;

    void fail(std::string_view what, const error_code& ec) {
        std::cerr << what << ": " << ec.message() << std::endl;
        io.stop();
    }
};

class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, ServerContext& server)
        : stream_(std::move(socket)), server_(server) {}

    void start() { readRequest(); }

  private:
    void readRequest() {
        parser_.emplace();
        parser_->header_limit(pageRequestHeaderLimit);
        parser_->body_limit(pageRequestBodyLimit);
        stream_.expires_after(ioDeadline);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(const error_code& ec) {
        auto now = std::chrono::system_clock::now();
        if (ec == http::error::end_of_stream || ec == http::error::partial_message)
            return close();
        if (ec && isParseError(ec)) {
            // The parser leaves what it refused in the buffer.
            std::string_view received(static_cast<const char*>(buffer_.data().data()),
                                      buffer_.size());
            return writeResponse(answerUnreadableRequest(received, now));
        }
        if (ec)
            return; // timed out or reset: the socket goes with this session
        writeResponse(answerPageRequest(server_.assets, parser_->get(), now));
    }

    void writeResponse(PageHttpResponse response) {
        response_ = std::move(response);
        stream_.expires_after(ioDeadline);
        http::async_write(
            stream_, response_,
            [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
    }

    void onWrite(const error_code& ec) {
        if (ec && clientWentAway(ec))
            return;
        if (ec)
            return server_.fail("unable to setup response", ec);
        if (!response_.keep_alive())
            return close();
        readRequest();
    }

    void close() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    PageHttpResponse response_;
    ServerContext& server_;
};

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(tcp::acceptor acceptor, ServerContext& server)
        : acceptor_(std::move(acceptor)), backoff_(acceptor_.get_executor()), server_(server) {}

    void accept() {
        acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
            self->onAccept(ec, std::move(socket));
        });
    }

  private:
    void onAccept(const error_code& ec, tcp::socket socket) {
        if (ec == net::error::connection_aborted)
            return accept();
        if (isTemporaryShortage(ec)) {
            // Idle connections time out and give their descriptors back; until then, wait
            // rather than give up serving the page for good.
            backoff_.expires_after(acceptBackoff);
            backoff_.async_wait([self = shared_from_this()](error_code) { self->accept(); });
            return;
        }
        if (ec == net::error::operation_aborted)
            return;
        if (ec)
            return server_.fail("Unable to accept connections", ec);
        // A connection that cannot be kept from child processes is dropped, not served.
        error_code marked;
        keepFromChildProcesses(socket.native_handle(), marked);
        if (!marked)
            std::make_shared<Session>(std::move(socket), server_)->start();
        accept();
    }

    tcp::acceptor acceptor_;
    net::steady_timer backoff_;
    ServerContext& server_;
};

// A listening socket on the first address of "localhost" that takes the bind, in the resolver's
// order; the last error when none does.
std::optional<tcp::acceptor> listenOnLocalhost(net::io_context& io, std::uint16_t port,
                                               error_code& ec) {
    tcp::resolver resolver(io);
    auto addresses =
        resolver.resolve("localhost", std::to_string(port), tcp::resolver::numeric_service, ec);
    if (ec)
        return std::nullopt;
    ec = net::error::host_not_found;
    for (const auto& entry : addresses) {
        tcp::acceptor acceptor(io);
        const auto endpoint = entry.endpoint();
        openUninheritable(acceptor, endpoint.protocol(), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (!ec)
            return acceptor;
    }
    return std::nullopt;
}

void serve(std::uint16_t port, AssetContext assets) {
    net::io_context io(1);
    error_code ec;
    auto acceptor = listenOnLocalhost(io, port, ec);
    if (!acceptor) {
        std::cerr << "Unable to spawn server: " << ec.message() << std::endl;
        return;
    }
    ServerContext server{io, std::move(assets)};
    std::make_shared<Listener>(std::move(*acceptor), server)->accept();
    // A handler that throws loses its own connection only; the server goes on.
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            std::cerr << "page server: " << e.what() << std::endl;
        }
    }
}

} // namespace

Result<void> PageServer::start(std::uint16_t port, AssetContext assets) {
    try {
        std::thread([port, assets = std::move(assets)]() mutable {
            try {
                serve(port, std::move(assets));
            } catch (const std::exception& e) {
                std::cerr << "Unable to spawn server: " << e.what() << std::endl;
            } catch (...) {
                std::cerr << "Unable to spawn server" << std::endl;
            }
        }).detach();
        return success();
    } catch (const std::system_error& e) {
        return Error{std::string("cannot start the page server thread: ") + e.what()};
    }
}

} // namespace nth

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace nth {

using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// The page server's sockets must not leak into the webview's helper processes, which the
// toolkit starts while the server runs: a child holding the listening socket keeps the port
// taken after the player has ended and can take the page's connections from it.

// Opens the acceptor on a new socket for the protocol that child processes never inherit, made
// so in the same call where the system allows it; on failure `ec` is set and it stays closed.
void openUninheritable(boost::asio::ip::tcp::acceptor& acceptor,
                       const boost::asio::ip::tcp& protocol, boost::system::error_code& ec);

// Marks an existing socket (an accepted connection) as not inherited by child processes.
void keepFromChildProcesses(NativeSocket socket, boost::system::error_code& ec);

} // namespace nth

#include "core/socket_inheritance.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nth {

namespace {

boost::system::error_code lastSystemError() {
    return {errno, boost::system::system_category()};
}

} // namespace

void openUninheritable(boost::asio::ip::tcp::acceptor& acceptor,
                       const boost::asio::ip::tcp& protocol, boost::system::error_code& ec) {
    int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) {
        ec = lastSystemError();
        return;
    }
    acceptor.assign(protocol, fd, ec);
    if (ec)
        ::close(fd);
}

void keepFromChildProcesses(NativeSocket socket, boost::system::error_code& ec) {
    int flags = ::fcntl(socket, F_GETFD);
    bool marked = flags >= 0 && ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) >= 0;
    ec = marked ? boost::system::error_code{} : lastSystemError();
}

} // namespace nth

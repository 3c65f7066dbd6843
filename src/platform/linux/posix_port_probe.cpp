#include "core/port_picker.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nth {

namespace {

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Binds (and for TCP listens) on the wildcard address; gives the bound port, or 0 on failure.
std::uint16_t bindWildcard(Transport transport, AddressFamily family, std::uint16_t port) {
    int domain = family == AddressFamily::V6 ? AF_INET6 : AF_INET;
    int type = (transport == Transport::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC;
    Socket socket(::socket(domain, type, 0));
    if (!socket.valid())
        return 0;

    sockaddr_storage address{};
    socklen_t length;
    if (family == AddressFamily::V6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_any;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_ANY);
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return 0;
    if (transport == Transport::Tcp && ::listen(socket.fd(), 128) != 0)
        return 0;

    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0)
        return 0;
    return ntohs(family == AddressFamily::V6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

class PosixPortProbe final : public PortProbe {
  public:
    bool canBind(Transport transport, AddressFamily family, std::uint16_t port) override {
        return bindWildcard(transport, family, port) != 0;
    }
    std::optional<std::uint16_t> systemAssignedTcpPort(AddressFamily family) override {
        std::uint16_t port = bindWildcard(Transport::Tcp, family, 0);
        return port ? std::optional(port) : std::nullopt;
    }
};

} // namespace

std::unique_ptr<PortProbe> makeSystemPortProbe() { return std::make_unique<PosixPortProbe>(); }

} // namespace nth

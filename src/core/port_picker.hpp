#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nth {

enum class Transport { Tcp, Udp };
enum class AddressFamily { V6, V4 };

// The socket layer the port search needs, behind a seam so the search is tested without binding
// thousands of real ports.
class PortProbe {
  public:
    virtual ~PortProbe() = default;
    // A fresh socket bound to the family's wildcard address with the port (TCP also listens, with
    // a backlog of 128), its local address read back, then closed. No socket options are set.
    virtual bool canBind(Transport transport, AddressFamily family, std::uint16_t port) = 0;
    // A TCP socket of the family listening on port 0: the port the system assigned, then closed.
    virtual std::optional<std::uint16_t> systemAssignedTcpPort(AddressFamily family) = 0;
};

std::unique_ptr<PortProbe> makeSystemPortProbe();

// Raw 64-bit draws; the search turns them into uniform ports by rejection.
using RandomDraw = std::function<std::uint64_t()>;

inline constexpr std::uint16_t firstRandomPort = 15000;
inline constexpr std::uint16_t lastRandomPort = 24999;
inline constexpr int randomAttempts = 10;
inline constexpr int systemAssignedAttempts = 10;

// A port free for TCP and UDP on both families: first random draws from 15000-24999, then ports the
// system assigns. Nothing when both phases are spent.
std::optional<std::uint16_t> pickFreePort(PortProbe& probe, const RandomDraw& draw);

// The same with the real sockets and a generator seeded by the operating system.
std::optional<std::uint16_t> pickFreePort();

} // namespace nth

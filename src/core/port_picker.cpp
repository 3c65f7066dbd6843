/*
 * Finds a port that can be bound for both TCP and UDP on IPv6 and IPv4. It first probes up to
 * randomAttempts uniform draws from the fixed range. It then tries up to systemAssignedAttempts
 * ports that the system hands out for TCP, checking those only for UDP. The no-argument overload
 * supplies the real socket probe and a generator seeded by the operating system.
 */
#include "core/port_picker.hpp"

#include "core/os_random.hpp"

#include <limits>
#include <random>

namespace nth {

namespace {

std::uint16_t drawUniformPort(const RandomDraw& draw) {
    // The span is 10000 ports, so a draw of 12345 maps to 15000 + 2345 = 17345.
    constexpr std::uint64_t span = lastRandomPort - firstRandomPort + 1;
    // Draws at or above the last whole multiple of the span would favour the low ports.
    constexpr std::uint64_t acceptBelow = std::numeric_limits<std::uint64_t>::max() / span * span;
    std::uint64_t value;
    do {
        value = draw();
    } while (value >= acceptBelow);
    return static_cast<std::uint16_t>(firstRandomPort + value % span);
}

bool freeForUdp(PortProbe& probe, std::uint16_t port) {
    return probe.canBind(Transport::Udp, AddressFamily::V6, port) &&
           probe.canBind(Transport::Udp, AddressFamily::V4, port);
}

bool freeEverywhere(PortProbe& probe, std::uint16_t port) {
    return probe.canBind(Transport::Tcp, AddressFamily::V6, port) &&
           probe.canBind(Transport::Tcp, AddressFamily::V4, port) && freeForUdp(probe, port);
}

} // namespace

std::optional<std::uint16_t> pickFreePort(PortProbe& probe, const RandomDraw& draw) {
    for (int attempt = 0; attempt < randomAttempts; ++attempt) {
        std::uint16_t port = drawUniformPort(draw);
        if (freeEverywhere(probe, port))
            return port;
    }
    for (int attempt = 0; attempt < systemAssignedAttempts; ++attempt) {
        // IPv4 is asked only when IPv6 yields no port.
        auto port = probe.systemAssignedTcpPort(AddressFamily::V6);
        if (!port)
            port = probe.systemAssignedTcpPort(AddressFamily::V4);
        if (port && freeForUdp(probe, *port))
            return port;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> pickFreePort() {
    auto probe = makeSystemPortProbe();
    std::mt19937_64 generator(osRandom64());
    // The lambda refers to the local generator, which lives until the search returns.
    return pickFreePort(*probe, [&] { return generator(); });
}

} // namespace nth

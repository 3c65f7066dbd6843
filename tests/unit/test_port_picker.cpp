/*
 * Checks pickFreePort, which looks for a port that can be bound for every transport and family. It
 * first draws up to randomAttempts random ports from a fixed range. Then it asks the probe up to
 * systemAssignedAttempts times for a system-assigned TCP port, IPv6 before IPv4, and returns
 * nullopt if none passes. ScriptedProbe and ScriptedDraws script what the probe reports and what
 * each draw yields, and count calls so the tests can check where each phase stops.
 */
#include "core/port_picker.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace nth {
namespace {

using Binding = std::tuple<Transport, AddressFamily, std::uint16_t>;

// Ports "taken" per transport and family; system-assigned ports handed out from a list.
class ScriptedProbe final : public PortProbe {
  public:
    // Bindings reported as unavailable; anything not listed can be bound.
    std::set<Binding> taken;
    // Ports handed out from the front, one per call; an empty list makes the call fail.
    std::vector<std::uint16_t> assigned;
    bool v6ListenFails = false;
    // Counts every call, including those that return nullopt.
    int systemAssignedCalls = 0;

    bool canBind(Transport t, AddressFamily f, std::uint16_t port) override {
        return !taken.count({t, f, port});
    }
    std::optional<std::uint16_t> systemAssignedTcpPort(AddressFamily family) override {
        ++systemAssignedCalls;
        if (family == AddressFamily::V6 && v6ListenFails)
            return std::nullopt;
        if (assigned.empty())
            return std::nullopt;
        auto port = assigned.front();
        assigned.erase(assigned.begin());
        return port;
    }

    // Fills the whole random range for one transport and family, which is enough to make every
    // random draw fail.
    void takeEverything(Transport t, AddressFamily f) {
        for (unsigned p = firstRandomPort; p <= lastRandomPort; ++p)
            taken.insert({t, f, static_cast<std::uint16_t>(p)});
    }
};

// Draws that map onto the given ports (value % 10000 + 15000), counting every draw.
struct ScriptedDraws {
    std::vector<std::uint64_t> values;
    std::size_t next = 0;
    // The returned function refers to this object, so the ScriptedDraws must outlive it; draws
    // cycle through values when more are asked for than were given.
    RandomDraw draw() {
        return [this] { return values.at(next++ % values.size()); };
    }
    // Gives the draw that the picker maps back to the given port, for ports inside the random
    // range.
    static std::uint64_t forPort(std::uint16_t port) { return port - firstRandomPort; }
};

TEST(PortPicker, PortTakenForUdpOnEitherFamilyIsNeverChosen) {
    ScriptedProbe probe;
    probe.taken = {{Transport::Udp, AddressFamily::V6, 15001},
                   {Transport::Udp, AddressFamily::V4, 15002},
                   {Transport::Tcp, AddressFamily::V4, 15003}};
    ScriptedDraws draws{{ScriptedDraws::forPort(15001), ScriptedDraws::forPort(15002),
                         ScriptedDraws::forPort(15003), ScriptedDraws::forPort(15004)}};
    // 15001, 15002 and 15003 are each refused for one transport and family, so the fourth draw is
    // the first accepted.
    EXPECT_EQ(pickFreePort(probe, draws.draw()), 15004);
    EXPECT_EQ(draws.next, 4u);
}

TEST(PortPicker, WhenTheRandomRangeIsTakenTheSystemAssignedPhaseAnswers) {
    ScriptedProbe probe;
    probe.takeEverything(Transport::Tcp, AddressFamily::V6);
    probe.assigned = {40001, 40002};
    // The first system-assigned port is refused for UDP, so the picker asks again and takes 40002.
    // The random phase spends exactly randomAttempts draws, cycling through the twelve values.
    probe.taken.insert({Transport::Udp, AddressFamily::V4, 40001}); // first assignment spent
    ScriptedDraws draws{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(pickFreePort(probe, draws.draw()), 40002);
    EXPECT_EQ(draws.next, std::size_t(randomAttempts));
}

TEST(PortPicker, SystemAssignedPhaseFallsBackToIpv4) {
    ScriptedProbe probe;
    probe.takeEverything(Transport::Tcp, AddressFamily::V6);
    // The IPv6 request fails, so the port has to come from the IPv4 request.
    probe.v6ListenFails = true;
    probe.assigned = {40005};
    ScriptedDraws draws{{0}};
    EXPECT_EQ(pickFreePort(probe, draws.draw()), 40005);
}

TEST(PortPicker, NothingFoundAfterBothPhasesAreSpent) {
    ScriptedProbe probe;
    probe.takeEverything(Transport::Udp, AddressFamily::V4);
    // Twenty copies of a port refused for UDP keep the system phase from running dry, so the call
    // count shows it stops after systemAssignedAttempts.
    probe.assigned = std::vector<std::uint16_t>(20, 40010);
    probe.taken.insert({Transport::Udp, AddressFamily::V4, 40010});
    ScriptedDraws draws{{7}};
    EXPECT_EQ(pickFreePort(probe, draws.draw()), std::nullopt);
    EXPECT_EQ(probe.systemAssignedCalls, systemAssignedAttempts);
}

TEST(PortPicker, DrawsThatWouldBiasTheRangeAreRejectedWithoutSpendingAnAttempt) {
    ScriptedProbe probe;
    // Two rejected draws come before the valid one and the result is still 24999, so rejected
    // draws do not end the random phase.
    constexpr std::uint64_t biased = ~std::uint64_t(0); // above the last whole multiple of 10000
    ScriptedDraws draws{{biased, biased, ScriptedDraws::forPort(24999)}};
    EXPECT_EQ(pickFreePort(probe, draws.draw()), 24999);
}

// The real socket layer: a port held by a UDP socket is reported as not free.
TEST(PortPicker, SystemProbeSeesAPortHeldForUdp) {
    // An ephemeral UDP port is bound on all IPv4 addresses and read back with getsockname, giving
    // a port known to be held.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::uint16_t held = ntohs(address.sin_port);

    auto probe = makeSystemPortProbe();
    EXPECT_FALSE(probe->canBind(Transport::Udp, AddressFamily::V4, held));
    // A system-assigned TCP port must be bindable again by the probe once it has been returned.
    auto port = probe->systemAssignedTcpPort(AddressFamily::V4);
    ASSERT_TRUE(port.has_value());
    EXPECT_TRUE(probe->canBind(Transport::Tcp, AddressFamily::V4, *port));
    ::close(fd);

    // The default pickFreePort uses the real probe and random source.
    auto picked = pickFreePort();
    ASSERT_TRUE(picked.has_value());
    EXPECT_NE(*picked, held);
}

} // namespace
} // namespace nth

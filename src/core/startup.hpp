#pragma once

#include "core/application.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace nth {

// "http://localhost:<port>", no trailing slash.
std::string pageAddress(std::uint16_t port);

// One line of the host's own output on standard output, flushed at once. A failed write (no
// console, a closed pipe) is ignored.
void writeLogLine(std::string_view text);

// Starts the local page server while the application is built, before any window exists.
class PageServerComponent final : public Component {
  public:
    explicit PageServerComponent(std::uint16_t port) : port_(port) {}
    Result<void> initialize(Application& app) override;

  private:
    std::uint16_t port_;
};

// The set-up step: runs once when the event loop starts, after the main window exists.
Result<void> onSetup(Application& app, std::uint16_t port);

} // namespace nth

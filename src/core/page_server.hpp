#pragma once

#include "core/asset_resolver.hpp"
#include "core/result.hpp"

#include <cstdint>

namespace nth {

// The local page server: HTTP/1.1 on the loopback address that "localhost" resolves to first.
class PageServer {
  public:
    // Starts the server thread and returns at once, without waiting for the bind. Fails only when
    // the thread cannot be created. A failed bind is reported by the thread itself on standard
    // error ("Unable to spawn server"), and ends only that thread.
    static Result<void> start(std::uint16_t port, AssetContext assets);
};

} // namespace nth

#pragma once

#include "core/bridge.hpp"

#include <functional>
#include <string_view>

namespace nth {

class Application;

// The window operations and queries, and the application information, that the bridge offers.
void registerWindowOperations(Bridge& bridge, Application& app);

} // namespace nth

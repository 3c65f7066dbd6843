#pragma once

#include <string_view>

// The host's own page scripts, built in from src/host_scripts/ at build time.
namespace nth::host_scripts {

extern const std::string_view bridge;
extern const std::string_view link_opener;
extern const std::string_view drag_region;

} // namespace nth::host_scripts

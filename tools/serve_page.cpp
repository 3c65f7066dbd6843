// The page server alone, with the built-in page and the configured policy, without a window:
//
//   nth-serve-page <port>
//
// Serves until it is killed. Prints nothing of its own; the server's own failures go to standard
// error as they would in the player.

#include "core/app_config.hpp"
#include "core/os_random.hpp"
#include "core/page_bundle.hpp"
#include "core/page_server.hpp"

#include <charconv>
#include <chrono>
#include <iostream>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
    std::uint16_t port = 0;
    std::string_view arg = argc == 2 ? argv[1] : "";
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), port);
    if (arg.empty() || ec != std::errc() || end != arg.data() + arg.size() || port == 0) {
        std::cerr << "usage: nth-serve-page <port>   (1-65535)\n";
        return 2;
    }
    auto config = nth::assembleBuiltInConfig();
    if (!config) {
        std::cerr << config.error().message << '\n';
        return 1;
    }
    nth::AssetContext assets{&nth::builtInPageBundle, config->contentSecurityPolicy,
                             nth::osRandom64};
    if (auto started = nth::PageServer::start(port, std::move(assets)); !started) {
        std::cerr << started.error().message << '\n';
        return 1;
    }
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(24));
}

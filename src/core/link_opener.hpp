#pragma once

#include "core/application.hpp"

#include <functional>
#include <string>

namespace nth {

// Hands a URL to the desktop's default handler (the browser, the mail program); never a shell.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// The platform's default handler.
Result<void> openWithDefaultHandler(const std::string& url);

// Opens links outside the player: the bridge's openExternal, and links with target "_blank"
// through the link opener page script. Only URLs in the open-URL scope get through.
class LinkOpenerComponent final : public Component {
  public:
    explicit LinkOpenerComponent(UrlOpener opener) : opener_(std::move(opener)) {}
    Result<void> initialize(Application& app) override;
    std::vector<std::string> pageScripts() const override;

  private:
    UrlOpener opener_;
};

} // namespace nth

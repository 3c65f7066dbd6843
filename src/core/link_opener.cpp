/*
 * Registers the bridge operation "opener.openUrl", which hands the "url" argument to the stored
 * opener only after it passes the open-URL scope, and contributes the link opener page script that
 * pages receive.
 */
#include "core/link_opener.hpp"

#include "core/host_scripts.hpp"
#include "core/permissions.hpp"

namespace nth {

Result<void> LinkOpenerComponent::initialize(Application& app) {
    app.bridge().registerOperation(
        "opener.openUrl", [opener = opener_](const boost::json::object& args) -> Result<std::string> {
            const auto* url = args.if_contains("url");
            // A missing, non-string or out-of-scope url all get the same error, which quotes the
            // pattern.
            if (!url || !url->is_string() || !isInOpenUrlScope(url->as_string()))
                return Error{"argument at position 0 (url) failed the scope's validation: it must "
                             "match " +
                             std::string(openUrlPattern)};
            if (auto opened = opener(std::string(url->as_string())); !opened)
                return opened.error();
            // An empty string is what the handler returns once the opener has succeeded.
            return std::string();
        });
    return success();
}

std::vector<std::string> LinkOpenerComponent::pageScripts() const {
    return {std::string(host_scripts::link_opener)};
}

} // namespace nth

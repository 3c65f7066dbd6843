#pragma once

#include "core/desktop.hpp"
#include "core/permissions.hpp"
#include "core/result.hpp"

#include <boost/json/object.hpp>

#include <functional>
#include <map>
#include <string>

namespace nth {

// One operation the page may call: arguments in, a JSON value's text out ("" for nothing).
using BridgeOperation = std::function<Result<std::string>(const boost::json::object& args)>;

// The host side of the page bridge: every request is checked against the frame key and the
// permission set before anything runs, then dispatched by name. Unknown names are refused, never
// evaluated.
class Bridge {
  public:
    Bridge(PermissionSet permissions, std::string frameKey);

    void registerOperation(std::string name, BridgeOperation operation);
    void handle(const PageRequest& request, const PageReply& reply) const;

    const std::string& frameKey() const { return frameKey_; }
    const PermissionSet& permissions() const { return permissions_; }

  private:
    Result<std::string> run(const PageRequest& request) const;

    PermissionSet permissions_;
    std::string frameKey_;
    std::map<std::string, BridgeOperation, std::less<>> operations_;
};

// A fresh random key for one run of the host: 128 bits from the OS, as hex.
std::string makeFrameKey();

// The bridge's page script with this run's key, the window's label and the global-bridge switch.
std::string bridgeScript(std::string_view source, const std::string& frameKey,
                         const std::string& windowLabel, bool withGlobalBridge);

// The label a window operation names, or an error for a request without one.
Result<std::string> windowLabelArgument(const boost::json::object& args);

} // namespace nth

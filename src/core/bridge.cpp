/*
 * Holds the host side of the page bridge: a permission set, a per-run frame key and a
 * name-to-operation map. handle passes run's result straight to the reply. run checks, in order,
 * the frame key, that the arguments parse to a JSON object, the permission for the calling window,
 * and the permission for any window named by a string "label" argument. It then looks up the
 * operation and calls it, turning a thrown exception into an error. makeFrameKey and bridgeScript
 * produce the key and the page script that carries it.
 */
#include "core/bridge.hpp"

#include "core/os_random.hpp"

#include <boost/json/parse.hpp>

#include <cstdio>

namespace nth {

namespace {

bool sameKey(std::string_view a, std::string_view b) {
    // A length mismatch returns at once; otherwise every byte is compared with no early exit.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

void replaceAll(std::string& text, std::string_view token, const std::string& value) {
    // The search resumes after the inserted value, so a value that itself contains the token is
    // not replaced again.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

} // namespace

Bridge::Bridge(PermissionSet permissions, std::string frameKey)
    : permissions_(std::move(permissions)), frameKey_(std::move(frameKey)) {}

void Bridge::registerOperation(std::string name, BridgeOperation operation) {
    operations_[std::move(name)] = std::move(operation);
}

void Bridge::handle(const PageRequest& request, const PageReply& reply) const {
    reply(run(request));
}

Result<std::string> Bridge::run(const PageRequest& request) const {
    const std::string& op = request.operation;
    // An empty host key refuses every request, even one that sends an empty key.
    if (frameKey_.empty() || !sameKey(request.frameKey, frameKey_))
        return Error{op + " not allowed: the request did not come from the window's own page"};

    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(request.argumentsJson, ec);
    if (ec || !parsed.is_object())
        return Error{op + ": the arguments are not an object"};
    const boost::json::object& args = parsed.as_object();

    // An empty refusal string means the operation is allowed.
    if (auto refusal = checkPermission(permissions_, op, request.windowLabel, request.pageUrl);
        !refusal.empty())
        return Error{refusal};
    // The window an operation acts on is the one its handle names; only "main" may be named.
    if (const auto* label = args.if_contains("label"); label && label->is_string()) {
        // The same check is repeated for the named window, so both the caller and the target must
        // be permitted.
        if (auto refusal = checkPermission(permissions_, op, label->as_string(), request.pageUrl);
            !refusal.empty())
            return Error{refusal};
    }

    // Permissions are checked before the lookup, so a refused unknown name reports the refusal,
    // not "not found".
    auto found = operations_.find(op);
    if (found == operations_.end())
        return Error{op + " not found"};
    try {
        // An exception from an operation becomes an error naming that operation.
        return found->second(args);
    } catch (const std::exception& e) {
        return Error{op + " failed: " + e.what()};
    }
}

std::string makeFrameKey() {
    char text[33];
    // Two 64-bit draws, 16 hex digits each, fill 32 characters plus the terminator.
    std::snprintf(text, sizeof text, "%016llx%016llx",
                  static_cast<unsigned long long>(osRandom64()),
                  static_cast<unsigned long long>(osRandom64()));
    return text;
}

std::string bridgeScript(std::string_view source, const std::string& frameKey,
                         const std::string& windowLabel, bool withGlobalBridge) {
    std::string script(source);
    replaceAll(script, "__NTH_FRAME_KEY__", frameKey);
    replaceAll(script, "__NTH_WINDOW_LABEL__", windowLabel);
    // The switch is written into the script as the literal true or false.
    replaceAll(script, "__NTH_GLOBAL_BRIDGE__", withGlobalBridge ? "true" : "false");
    return script;
}

Result<std::string> windowLabelArgument(const boost::json::object& args) {
    const auto* label = args.if_contains("label");
    // A missing label and a non-string label are refused alike.
    if (!label || !label->is_string())
        return Error{"the request names no window"};
    return std::string(label->as_string());
}

} // namespace nth

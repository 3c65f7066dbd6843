#pragma once

// What a page may ask of the host: one rule, fixed at build time. Pure functions, so the rule is
// tested without a window.

#include <span>
#include <string>
#include <string_view>

namespace nth {

struct OperationGroup {
    std::string_view name;
    std::span<const std::string_view> operations;
};

// The allowed operations, by group (97 in all).
std::span<const OperationGroup> allowedOperationGroups();
bool isAllowedOperation(std::string_view operation);

struct PermissionSet {
    std::string windowLabel; // "main"
    std::string appOrigin;   // the built-in application origin, e.g. "nth://app.localhost"
};

// The page's address is on the built-in origin, or matches "http://localhost:*": scheme http,
// host localhost, an explicit port, any path, query and fragment. Parsed, not pattern-matched as
// text, so "http://localhost:1@example.com/" is not mistaken for localhost.
bool isAllowedPageAddress(const PermissionSet& permissions, std::string_view pageUrl);

// Empty when the request passes; otherwise the refusal, naming the operation.
std::string checkPermission(const PermissionSet& permissions, std::string_view operation,
                            std::string_view windowLabel, std::string_view pageUrl);

// The only URLs the page may hand to the default handler.
inline constexpr std::string_view openUrlPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
bool isInOpenUrlScope(std::string_view url);

} // namespace nth

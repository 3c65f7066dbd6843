#pragma once

#include "core/page_bundle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nth {

// One resolved request: what the page server (and the built-in application origin) sends.
struct PageAsset {
    std::string bytes;                    // decompressed; HTML after nonce replacement
    std::string mimeType;                 // Content-Type
    std::optional<std::string> cspHeader; // HTML documents only, when a policy is configured
};

using NonceSource = std::function<std::uint64_t()>;

struct AssetContext {
    const PageBundle* bundle = nullptr;
    std::optional<std::string> policy; // the configured Content-Security-Policy, if any
    NonceSource nonce;                 // unset: the OS's cryptographic source
};

// The request target's path: the URI's path component (query and fragment dropped, absolute form
// reduced to its path, empty -> "/"), or the raw target unchanged when it does not parse.
std::string pathFromTarget(std::string_view rawTarget);

// Path -> asset, or nothing when no candidate resolves.
std::optional<PageAsset> resolveAsset(const AssetContext& context, std::string_view path);

// The response headers for an asset, in order of assignment, without those whose name or value is
// not plain ASCII.
std::vector<std::pair<std::string, std::string>> assetHeaders(const PageAsset& asset);

} // namespace nth

#pragma once

// The Content-Security-Policy an HTML document is served with: the configured policy, plus a
// fresh nonce for each nonce placeholder in the document and the hashes of the bundle's scripts.

#include "core/page_bundle.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nth {

// Tokens a document may carry where a nonce belongs, e.g. nonce="__DESKTOP_SCRIPT_NONCE__".
inline constexpr std::string_view scriptNoncePlaceholder = "__DESKTOP_SCRIPT_NONCE__";
inline constexpr std::string_view styleNoncePlaceholder = "__DESKTOP_STYLE_NONCE__";

struct PolicyDirective {
    std::string name;
    std::vector<std::string> sources;
};

using PolicyDirectives = std::vector<PolicyDirective>;

// Directives split at ";", each trimmed and split at spaces into its name and sources. A later
// directive of a name replaces the sources of an earlier one, which keeps its place.
PolicyDirectives parsePolicy(std::string_view text);

// "name source source; name source": the directives in their order.
std::string serializePolicy(const PolicyDirectives& directives);

// Lets the nonces and hashes through one directive (created when missing): "'self'" if it is not
// yet a source, then "'nonce-<n>'" per nonce, then the hashes. Nothing changes when there is
// neither a nonce nor a hash.
void allowInDirective(PolicyDirectives& directives, std::string_view name,
                      std::span<const std::string> nonces,
                      std::span<const std::string_view> hashes);

// Replaces each occurrence of the placeholder, first to last, with a nonce of its own: 64 random
// bits in decimal. Returns the nonces in order of replacement.
std::vector<std::string> replaceNoncePlaceholders(std::string& text, std::string_view placeholder,
                                                  const std::function<std::uint64_t()>& random);

// What one document is allowed beyond the configured policy.
struct DocumentAllowances {
    std::vector<std::string> scriptNonces, styleNonces;
    std::vector<std::string_view> scriptHashes, styleHashes;
};

// The bundle-wide hashes followed by the document's own, split by kind.
void collectHashes(const PageBundle& bundle, std::string_view documentKey,
                   DocumentAllowances& allowances);

// The policy header of one response.
std::string documentPolicy(std::string_view configured, const DocumentAllowances& allowances);

} // namespace nth

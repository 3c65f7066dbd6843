/*
 * Parses, edits and serializes Content-Security-Policy text, and builds the policy one HTML
 * document is served with. documentPolicy parses the configured text, appends the document's
 * nonces and hashes to script-src and style-src through allowInDirective, and serializes the
 * result. replaceNoncePlaceholders produces the nonces by rewriting the document text, and
 * collectHashes gathers the hashes from the bundle; both must run before documentPolicy.
 */
#include "core/content_policy.hpp"

#include <algorithm>

namespace nth {

namespace {

bool isPolicyWhiteSpace(char c) {
    // Trimming treats space, tab, line feed, form feed and carriage return as white space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isPolicyWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isPolicyWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string> splitAtSpaces(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // Only spaces split, and runs of spaces give no empty tokens ("a  b" -> {a, b}); a tab inside
    // the text stays part of a token. The <= lets the last token, after the final space, be taken
    // too.
    while (start <= text.size()) {
        std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            tokens.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

} // namespace

PolicyDirectives parsePolicy(std::string_view text) {
    PolicyDirectives directives;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = std::min(text.find(';', start), text.size());
        // Empty segments, as from ";;" or a trailing ";", give no tokens and are skipped.
        auto tokens = splitAtSpaces(trim(text.substr(start, end - start)));
        start = end + 1;
        if (tokens.empty())
            continue;
        PolicyDirective directive{std::move(tokens.front()), {}};
        directive.sources.assign(std::make_move_iterator(tokens.begin() + 1),
                                 std::make_move_iterator(tokens.end()));
        auto same = std::find_if(directives.begin(), directives.end(),
                                 [&](const auto& d) { return d.name == directive.name; });
        // A repeated name keeps the first directive's position and takes the later sources: "a x;
        // b; a y" gives "a y; b".
        if (same != directives.end())
            same->sources = std::move(directive.sources);
        else
            directives.push_back(std::move(directive));
    }
    return directives;
}

std::string serializePolicy(const PolicyDirectives& directives) {
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty())
            out += "; ";
        out += directive.name;
        for (const auto& source : directive.sources)
            out += ' ' + source;
    }
    return out;
}

void allowInDirective(PolicyDirectives& directives, std::string_view name,
                      std::span<const std::string> nonces,
                      std::span<const std::string_view> hashes) {
    // With neither nonces nor hashes, no directive is created and no 'self' is added.
    if (nonces.empty() && hashes.empty())
        return;
    auto directive = std::find_if(directives.begin(), directives.end(),
                                  [&](const auto& d) { return d.name == name; });
    // A missing directive is appended at the end of the policy.
    if (directive == directives.end())
        directive = directives.insert(directives.end(), PolicyDirective{std::string(name), {}});
    auto& sources = directive->sources;
    // Without 'self' next to a nonce or hash, the page's own files would no longer load.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.emplace_back("'self'");
    for (const auto& nonce : nonces)
        sources.push_back("'nonce-" + nonce + "'");
    for (auto hash : hashes)
        sources.emplace_back(hash);
}

std::vector<std::string> replaceNoncePlaceholders(std::string& text, std::string_view placeholder,
                                                  const std::function<std::uint64_t()>& random) {
    std::vector<std::string> nonces;
    if (placeholder.empty())
        return nonces;
    // The search resumes just past the inserted nonce, so two placeholders get two separate draws
    // and a nonce's digits are never searched again.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + nonces.back().size())) {
        // The decimal form of a 64-bit draw has at most 20 digits.
        nonces.push_back(std::to_string(random()));
        text.replace(at, placeholder.size(), nonces.back());
    }
    return nonces;
}

void collectHashes(const PageBundle& bundle, std::string_view documentKey,
                   DocumentAllowances& allowances) {
    auto add = [&](std::span<const SourceHash> hashes) {
        for (const auto& hash : hashes)
            (hash.kind == SourceHash::Kind::Script ? allowances.scriptHashes
                                                   : allowances.styleHashes)
                .push_back(hash.source);
    };
    add(bundle.scriptHashes);
    // Only the first document entry with a matching key is used.
    for (const auto& document : bundle.documentHashes) {
        if (document.documentKey == documentKey) {
            add(document.hashes);
            break;
        }
    }
}

std::string documentPolicy(std::string_view configured, const DocumentAllowances& allowances) {
    auto directives = parsePolicy(configured);
    // script-src is handled before style-src, which matters only when both have to be created and
    // appended.
    allowInDirective(directives, "script-src", allowances.scriptNonces, allowances.scriptHashes);
    allowInDirective(directives, "style-src", allowances.styleNonces, allowances.styleHashes);
    return serializePolicy(directives);
}

} // namespace nth

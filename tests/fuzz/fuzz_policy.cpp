// The per-document policy: a configured policy text, a document with nonce placeholders and a few
// hashes, all from the input, through replaceNoncePlaceholders and documentPolicy.
//
// Input: <configured policy> NUL <document> NUL <hash> NUL <hash> ...; a hash whose first byte is
// odd is a style hash. Hash bodies keep only Base64 characters, as the build makes them.

#include "core/content_policy.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string_view> splitAtNul(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = input.find('\0', start);
        parts.push_back(input.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

std::string base64Hash(std::string_view raw) {
    std::string hash = "'sha256-";
    for (char c : raw)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=')
            hash += c;
    return hash + "'";
}

std::size_t countOccurrences(std::string_view text, std::string_view token) {
    std::size_t count = 0;
    for (auto at = text.find(token); at != std::string_view::npos;
         at = text.find(token, at + token.size()))
        ++count;
    return count;
}

const std::vector<std::string>* sourcesOf(const nth::PolicyDirectives& directives,
                                          std::string_view name) {
    auto found = std::find_if(directives.begin(), directives.end(),
                              [&](const auto& d) { return d.name == name; });
    return found == directives.end() ? nullptr : &found->sources;
}

bool sameDirectives(const nth::PolicyDirectives& a, const nth::PolicyDirectives& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name == y.name && x.sources == y.sources;
    });
}

bool isNonce(std::string_view text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (text == "0" || text.front() != '0');
}

// The directive as documentPolicy must leave it: the configured sources, 'self' if they lacked
// it, then the nonces and the hashes in order; untouched when there is neither.
void checkDirective(const nth::PolicyDirectives& configured, const nth::PolicyDirectives& served,
                    std::string_view name, const std::vector<std::string>& nonces,
                    const std::vector<std::string_view>& hashes) {
    const auto* before = sourcesOf(configured, name);
    const auto* after = sourcesOf(served, name);
    if (nonces.empty() && hashes.empty()) {
        FUZZ_CHECK((before == nullptr) == (after == nullptr));
        FUZZ_CHECK(!before || *before == *after);
        return;
    }
    FUZZ_CHECK(after != nullptr);
    std::vector<std::string> expected = before ? *before : std::vector<std::string>{};
    if (std::find(expected.begin(), expected.end(), "'self'") == expected.end())
        expected.emplace_back("'self'");
    for (const auto& nonce : nonces)
        expected.push_back("'nonce-" + nonce + "'");
    expected.insert(expected.end(), hashes.begin(), hashes.end());
    FUZZ_CHECK(*after == expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = splitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string_view configured = parts[0];
    std::string document(parts.size() > 1 ? parts[1] : std::string_view());

    std::vector<std::string> hashStore;
    nth::DocumentAllowances allowances;
    for (std::size_t i = 2; i < parts.size(); ++i)
        hashStore.push_back(base64Hash(parts[i].empty() ? parts[i] : parts[i].substr(1)));
    for (std::size_t i = 2; i < parts.size(); ++i) {
        bool style = !parts[i].empty() && (static_cast<unsigned char>(parts[i][0]) & 1);
        (style ? allowances.styleHashes : allowances.scriptHashes).push_back(hashStore[i - 2]);
    }

    std::uint64_t counter = size; // any values will do; these vary in length and in digits
    auto random = [&counter]() {
        return counter = counter * 6364136223846793005u + 1442695040888963407u;
    };
    const std::size_t scriptPlaceholders = countOccurrences(document, nth::scriptNoncePlaceholder);
    allowances.scriptNonces =
        nth::replaceNoncePlaceholders(document, nth::scriptNoncePlaceholder, random);
    const std::size_t stylePlaceholders = countOccurrences(document, nth::styleNoncePlaceholder);
    allowances.styleNonces =
        nth::replaceNoncePlaceholders(document, nth::styleNoncePlaceholder, random);
    FUZZ_CHECK(allowances.scriptNonces.size() == scriptPlaceholders);
    FUZZ_CHECK(allowances.styleNonces.size() == stylePlaceholders);
    FUZZ_CHECK(document.find(nth::scriptNoncePlaceholder) == std::string::npos);
    FUZZ_CHECK(document.find(nth::styleNoncePlaceholder) == std::string::npos);
    for (const auto& nonce : allowances.scriptNonces)
        FUZZ_CHECK(isNonce(nonce));

    // Parsing is stable: what the server writes parses back to the same directives.
    auto directives = nth::parsePolicy(configured);
    FUZZ_CHECK(sameDirectives(nth::parsePolicy(nth::serializePolicy(directives)), directives));

    auto served = nth::parsePolicy(nth::documentPolicy(configured, allowances));
    checkDirective(directives, served, "script-src", allowances.scriptNonces,
                   allowances.scriptHashes);
    checkDirective(directives, served, "style-src", allowances.styleNonces, allowances.styleHashes);
    // No other directive changes, and none is lost.
    for (const auto& directive : directives) {
        const auto* after = sourcesOf(served, directive.name);
        FUZZ_CHECK(after != nullptr);
        if (directive.name != "script-src" && directive.name != "style-src")
            FUZZ_CHECK(*after == directive.sources);
    }
    return 0;
}

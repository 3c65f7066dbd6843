/*
 * Turns a request path into a served asset. findFile tries each candidate key against the page
 * bundle and keeps the first file that Brotli-decompresses whole. HTML documents are made valid
 * UTF-8 and have their nonce placeholders replaced with fresh random values. When a policy is
 * configured, they also get a per-document Content-Security-Policy built from those nonces and the
 * bundle's hashes. The MIME type comes from contentTypeFor. assetHeaders then turns a PageAsset
 * into a header list, dropping any header that could not be sent as it is.
 */
#include "core/asset_resolver.hpp"

#include "core/content_policy.hpp"
#include "core/content_type.hpp"
#include "core/os_random.hpp"
#include "core/request_path.hpp"
#include "core/utf8.hpp"

#include <brotli/decode.h>
#include <memory>

namespace nth {

namespace {

using DecoderState = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// Nothing when the data is not one complete Brotli stream.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    // The unique_ptr frees the decoder state on every return path.
    DecoderState decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                         &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;
    std::string out;
    std::size_t availableIn = compressed.size();
    const std::uint8_t* nextIn = compressed.data();
    for (;;) {
        // Zero available output with null buffers makes the decoder keep its output internally;
        // BrotliDecoderTakeOutput drains it below.
        std::size_t availableOut = 0;
        auto result = BrotliDecoderDecompressStream(decoder.get(), &availableIn, &nextIn,
                                                    &availableOut, nullptr, nullptr);
        const std::uint8_t* chunk = nullptr;
        std::size_t chunkSize = 0;
        // Drains every pending chunk before the result is looked at, so output is complete by the
        // time SUCCESS returns.
        while ((chunk = BrotliDecoderTakeOutput(decoder.get(), &chunkSize)) && chunkSize > 0)
            out.append(reinterpret_cast<const char*>(chunk), chunkSize);
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            // Bytes after the end of the stream mean the data is not what the bundle wrote.
            if (availableIn != 0)
                return std::nullopt;
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // More output is pending: loop again from the same input position.
            continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // truncated
        case BROTLI_DECODER_RESULT_ERROR:
            return std::nullopt;
        }
        // Reached only for a result value outside the four handled above.
        return std::nullopt;
    }
}

struct FoundFile {
    std::string key;
    std::string bytes;
};

std::optional<FoundFile> findFile(const PageBundle& bundle, std::string_view path) {
    // Candidates are tried in the order candidateKeys gives them, and the matched key is kept
    // because the HTML check and the hash lookup use it rather than the request path.
    for (auto& key : candidateKeys(path)) {
        const BundleFile* file = bundle.find(key);
        if (!file)
            continue;
        // A file that does not decompress is as good as absent: the next candidate may serve.
        if (auto bytes = decompress(file->brotli))
            return FoundFile{std::move(key), std::move(*bytes)};
    }
    return std::nullopt;
}

// Header values travel as they are: anything outside visible ASCII, space and tab (a line break
// above all) could not be sent without changing the response's framing.
bool isPlainHeaderText(std::string_view text) {
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Rejects DEL and everything above it, and every control character except tab; a value
        // holding "\r\n" fails.
        if (u >= 0x7f || (u < 0x20 && u != '\t'))
            return false;
    }
    return true;
}

bool isHeaderName(std::string_view name) {
    constexpr std::string_view separators = "()<>@,;:\\\"/[]?={} \t";
    if (name.empty())
        return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        // Token characters only: no control character, space, non-ASCII byte or separator.
        if (u <= 0x20 || u >= 0x7f || separators.find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

std::optional<PageAsset> resolveAsset(const AssetContext& context, std::string_view path) {
    // Without a bundle every path resolves to nothing.
    if (!context.bundle)
        return std::nullopt;
    std::string lookupPath = assetPath(path);
    auto found = findFile(*context.bundle, lookupPath);
    if (!found)
        return std::nullopt;

    PageAsset asset;
    // The test is on the matched bundle key, not the requested path.
    if (found->key.ends_with(".html")) {
        asset.bytes = lossyUtf8(found->bytes);
        if (context.policy) {
            // Built once on first use and shared by every call whose context sets no nonce source.
            static const NonceSource osSource = osRandom64;
            // By reference: a nonce source may keep state between draws.
            const NonceSource& random = context.nonce ? context.nonce : osSource;
            DocumentAllowances allowances;
            // Script placeholders are replaced before style placeholders, each occurrence taking
            // its own draw from the same source.
            allowances.scriptNonces =
                replaceNoncePlaceholders(asset.bytes, scriptNoncePlaceholder, random);
            allowances.styleNonces =
                replaceNoncePlaceholders(asset.bytes, styleNoncePlaceholder, random);
            collectHashes(*context.bundle, found->key, allowances);
            // The configured policy is reparsed for each document, so every response carries its
            // own nonces.
            asset.cspHeader = documentPolicy(*context.policy, allowances);
        }
    } else {
        asset.bytes = std::move(found->bytes);
    }
    // The type is decided from the lookup path and the final bytes, which for HTML are the text
    // after nonce replacement.
    asset.mimeType = std::string(contentTypeFor(lookupPath, asset.bytes));
    return asset;
}

std::vector<std::pair<std::string, std::string>> assetHeaders(const PageAsset& asset) {
    std::vector<std::pair<std::string, std::string>> assigned;
    // Assigning a name already present overwrites its value but keeps its first position.
    auto assign = [&](std::string name, std::string value) {
        for (auto& [existing, existingValue] : assigned) {
            if (existing == name) {
                existingValue = std::move(value);
                return;
            }
        }
        assigned.emplace_back(std::move(name), std::move(value));
    };
    assign("Content-Type", asset.mimeType);
    if (asset.cspHeader)
        assign("Content-Security-Policy", *asset.cspHeader);
    assign("Cache-Control", "no-cache");

    // Filtering happens after assignment, so a bad value removes its header outright; a policy
    // containing a line break means no Content-Security-Policy header at all.
    std::erase_if(assigned, [](const auto& header) {
        return !isHeaderName(header.first) || !isPlainHeaderText(header.second);
    });
    return assigned;
}

} // namespace nth

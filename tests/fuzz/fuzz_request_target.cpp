// Request-target resolution: any raw target, as the server receives it, through pathFromTarget and
// resolveAsset against the product's page bundle and configured policy.

#include "core/app_config.hpp"
#include "core/asset_resolver.hpp"
#include "core/content_policy.hpp"
#include "core/page_bundle.hpp"
#include "core/request_path.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// lossyUtf8 written the plain way, one byte at a time, to hold the fast one against.
std::string referenceLossyUtf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[i]);
        int length = b < 0x80                 ? 1
                     : b >= 0xC2 && b <= 0xDF ? 2
                     : b >= 0xE0 && b <= 0xEF ? 3
                     : b >= 0xF0 && b <= 0xF4 ? 4
                                              : 0;
        unsigned char low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
        unsigned char high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
        int valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < bytes.size()) {
            auto c = static_cast<unsigned char>(bytes[i + valid]);
            if (c < (valid == 1 ? low : 0x80) || c > (valid == 1 ? high : 0xBF))
                break;
            ++valid;
        }
        if (valid > 0 && valid == length)
            out.append(bytes.substr(i, valid));
        else
            out += "\xEF\xBF\xBD";
        i += valid == 0 ? 1 : valid;
    }
    return out;
}

const nth::AssetContext& assets() {
    static const nth::AssetContext context{&nth::builtInPageBundle,
                                           nth::assembleBuiltInConfig()->contentSecurityPolicy,
                                           [n = std::uint64_t{0}]() mutable { return ++n; }};
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view target(reinterpret_cast<const char*>(data), size);

    FUZZ_CHECK(nth::lossyUtf8(target) == referenceLossyUtf8(target));

    std::string path = nth::pathFromTarget(target);
    std::string lookup = nth::assetPath(path);
    // The lookup path is always well-formed UTF-8 with no leading "/" (bar a second one).
    FUZZ_CHECK(nth::lossyUtf8(lookup) == lookup);
    for (const auto& key : nth::candidateKeys(lookup)) {
        FUZZ_CHECK(key.starts_with('/'));
        FUZZ_CHECK(key == "/" || (key.find("//") == std::string::npos && !key.ends_with('/')));
    }

    // The bundle holds the document, so every target resolves to something.
    auto asset = nth::resolveAsset(assets(), path);
    FUZZ_CHECK(asset.has_value());
    FUZZ_CHECK(!asset->mimeType.empty());
    if (asset->cspHeader) {
        FUZZ_CHECK(asset->bytes.find(nth::scriptNoncePlaceholder) == std::string::npos);
        FUZZ_CHECK(asset->cspHeader->find("'nonce-") != std::string::npos);
    }
    for (const auto& [name, value] : nth::assetHeaders(*asset))
        FUZZ_CHECK(nth::fuzz::isHeaderSafe(name) && nth::fuzz::isHeaderSafe(value));
    return 0;
}

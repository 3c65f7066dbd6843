#pragma once

// A small page bundle built in the test from plain bytes, so that resolution, Content-Type and
// policy tests do not depend on the product's page.

#include "core/page_bundle.hpp"

#include <brotli/encode.h>
#include <cstdint>
#include <list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nth::test {

inline std::vector<std::uint8_t> brotli(std::string_view bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, out.data()))
        throw std::runtime_error("Brotli compression failed in the test");
    out.resize(size);
    return out;
}

inline const std::string pngBytes = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "pixels";
inline const std::string fixtureScript = "console.log('[NTH] fixture');\n";
inline const std::string fixtureStyle = "body { color: #0ff; }\n";
inline const std::string fixtureDocument =
    "<!DOCTYPE html>\n<html><head>\n"
    "<script src=\"https://embed.example/v1.js\" nonce=\"__DESKTOP_SCRIPT_NONCE__\"></script>\n"
    "<script src=\"main.js\"></script>\n</head><body>player</body></html>\n";

// Owns the compressed bytes and the tables that the PageBundle views.
class FixtureBundle {
  public:
    FixtureBundle() = default;
    FixtureBundle(FixtureBundle&&) = default;
    FixtureBundle(const FixtureBundle&) = delete;

    // Stored exactly as given: for files that must fail to decompress.
    FixtureBundle& raw(std::string key, std::vector<std::uint8_t> bytes) {
        files_.push_back(
            {texts_.emplace_back(std::move(key)), data_.emplace_back(std::move(bytes))});
        return *this;
    }
    FixtureBundle& file(std::string key, std::string_view content) {
        return raw(std::move(key), brotli(content));
    }
    // A hash for every document.
    FixtureBundle& hash(SourceHash::Kind kind, std::string source) {
        hashes_.push_back({kind, texts_.emplace_back(std::move(source))});
        return *this;
    }
    // A hash for one document only.
    FixtureBundle& documentHash(std::string documentKey, SourceHash::Kind kind,
                                std::string source) {
        const std::string& key = texts_.emplace_back(std::move(documentKey));
        auto& hashes = documentSources_.emplace_back(
            std::vector<SourceHash>{{kind, texts_.emplace_back(std::move(source))}});
        documents_.push_back({key, hashes});
        return *this;
    }

    PageBundle bundle() const { return {files_, hashes_, documents_}; }

  private:
    // Lists: the views below point into their elements, which must never move.
    std::list<std::string> texts_;
    std::list<std::vector<std::uint8_t>> data_;
    std::list<std::vector<SourceHash>> documentSources_;
    std::vector<BundleFile> files_;
    std::vector<SourceHash> hashes_;
    std::vector<DocumentHashes> documents_;
};

inline constexpr std::string_view fixtureScriptHash =
    "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";

// The page's four files, each with its hash, as the generator would bundle them.
inline FixtureBundle pageFixture() {
    FixtureBundle fixture;
    fixture.file("/index.html", fixtureDocument)
        .file("/logo.png", pngBytes)
        .file("/main.js", fixtureScript)
        .file("/style.css", fixtureStyle)
        .hash(SourceHash::Kind::Script, std::string(fixtureScriptHash));
    return fixture;
}

} // namespace nth::test

#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace nth {

// A CSP source that allows one script or style by its digest: "'sha256-<base64>'".
struct SourceHash {
    enum class Kind { Script, Style };
    Kind kind;
    std::string_view source;
};

struct BundleFile {
    std::string_view key;                 // "/index.html": leading "/", "/" as separator
    std::span<const std::uint8_t> brotli; // the file, Brotli-compressed
};

struct DocumentHashes {
    std::string_view documentKey;
    std::span<const SourceHash> hashes;
};

// The page files built into the executable. Everything here is fixed at build time.
struct PageBundle {
    std::span<const BundleFile> files;
    std::span<const SourceHash> scriptHashes;     // apply to every HTML document
    std::span<const DocumentHashes> documentHashes; // apply to one document each

    const BundleFile* find(std::string_view key) const {
        for (const auto& file : files)
            if (file.key == key)
                return &file;
        return nullptr;
    }
};

// Generated from web/ at build time (tools/bundle_gen.cpp).
extern const PageBundle builtInPageBundle;

} // namespace nth

#pragma once

#include <string>
#include <string_view>

namespace nth {

// The bytes as UTF-8, with every ill-formed sequence replaced by U+FFFD: one replacement for each
// maximal part of a sequence that could have been well-formed, as browsers decode.
std::string lossyUtf8(std::string_view bytes);

} // namespace nth

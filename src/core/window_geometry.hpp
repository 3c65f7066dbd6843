#pragma once

#include "core/app_config.hpp"

namespace nth {

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct PixelPoint {
    int x = 0;
    int y = 0;
    bool operator==(const PixelPoint&) const = default;
};

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// A logical size in physical pixels on a monitor with the scale factor, kept within the minimum.
PixelSize physicalSize(LogicalSize size, LogicalSize minimum, double scale);

// Top-left corner, in physical pixels, that centres a window of the physical size in the work
// area; each half is truncated to whole pixels.
PixelPoint centreInWorkArea(const PixelRect& workArea, PixelSize window);

} // namespace nth

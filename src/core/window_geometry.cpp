/*
 * Converts a configured logical window size to physical pixels, raised to the minimum and
 * truncated, and finds the top-left corner that centres such a window in a work area.
 */
#include "core/window_geometry.hpp"

#include <algorithm>

namespace nth {

PixelSize physicalSize(LogicalSize size, LogicalSize minimum, double scale) {
    return {static_cast<int>(std::max(size.width, minimum.width) * scale),
            static_cast<int>(std::max(size.height, minimum.height) * scale)};
}

PixelPoint centreInWorkArea(const PixelRect& workArea, PixelSize window) {
    return {workArea.x + (workArea.width - window.width) / 2,
            workArea.y + (workArea.height - window.height) / 2};
}

} // namespace nth

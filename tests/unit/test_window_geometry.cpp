/*
 * Checks physicalSize and centreInWorkArea together: each case turns a logical size into pixels at
 * its scale, raised to the 340×400 minimum, then centres it in the work area.
 */
#include "core/window_geometry.hpp"

#include <gtest/gtest.h>

namespace nth {
namespace {

// The inputs of one case, with the expected pixel size and top-left corner.
struct CentringCase {
    const char* name;
    PixelRect workArea;
    LogicalSize size;
    double scale;
    PixelSize expectedSize;
    PixelPoint expectedCorner;
};

TEST(WindowGeometry, CentresTheWindowInTheWorkArea) {
    const LogicalSize minimum{340, 400};
    // For example, at scale 1.5, 400×460 becomes 600×690, and the corner is ((1920−600)/2,
    // (1040−690)/2) = (660, 175); with an odd remainder, (1001−400)/2 = 300.5 truncates to 300; on
    // the secondary area, x = 1920 + (1280−800)/2 = 2160.
    const CentringCase cases[] = {
        {"full-hd work area at the origin", {0, 0, 1920, 1040}, {400, 460}, 1.0, {400, 460}, {760, 290}},
        {"scale 1.5", {0, 0, 1920, 1040}, {400, 460}, 1.5, {600, 690}, {660, 175}},
        {"work area below a top panel", {0, 32, 1920, 1048}, {400, 460}, 1.0, {400, 460}, {760, 326}},
        {"odd remainder truncates", {0, 0, 1001, 1001}, {400, 460}, 1.0, {400, 460}, {300, 270}},
        {"smaller than the minimum is raised", {0, 0, 1920, 1080}, {100, 48}, 1.0, {340, 400}, {790, 340}},
        {"secondary position", {1920, 0, 1280, 1024}, {400, 460}, 2.0, {800, 920}, {2160, 52}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelSize size = physicalSize(c.size, minimum, c.scale);
        EXPECT_EQ(size, c.expectedSize);
        EXPECT_EQ(centreInWorkArea(c.workArea, size), c.expectedCorner);
    }
}

} // namespace
} // namespace nth

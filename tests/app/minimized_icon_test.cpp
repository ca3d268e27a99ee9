/*
 * Checks the offset that centres an icon in a client area, including areas smaller than the icon.
 */
#include "minimized_icon.h"

#include <gtest/gtest.h>

namespace klarix {
namespace {

// The offset is (client - icon + 1) / 2: 35 and 32 give 4 / 2 = 2.
TEST(CentredIconOffset, HalfTheSpareRoomRoundedUpTruncatedTowardZero) {
    struct Case {
        int client, icon, offset;
    } const cases[] = {
        {32, 32, 0},   {33, 32, 1},  {34, 32, 1}, {35, 32, 2},
        {160, 32, 64}, {0, 32, -15},  // -31 / 2: truncated toward zero, not floored to -16
        {1, 32, -15},  {2, 32, -14}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CentredIconOffset(c.client, c.icon), c.offset) << c.client << " " << c.icon;
    }
}

}  // namespace
}  // namespace klarix

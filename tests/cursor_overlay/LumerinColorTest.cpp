/*
 * Checks how Lumerin::Color turns a packed red-green-blue number and an opacity into a QColor,
 * running tables of cases whose input is traced on failure.
 */
#include <Lumerin/Color.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(LumerinColor, BytesOfTheValueHighFirst) {
    struct Case {
        std::uint32_t hex;
        int red, green, blue;
    };
    // The last case has a non-zero top byte: it must not leak into the channels or replace the
    // alpha argument.
    const Case cases[] = {
        {0xB932F5, 0xB9, 0x32, 0xF5}, {0x008080, 0x00, 0x80, 0x80}, {0x797979, 0x79, 0x79, 0x79},
        {0x000000, 0, 0, 0},          {0xFFFFFF, 255, 255, 255},    {0xFF123456, 0x12, 0x34, 0x56},
    };
    for (const Case& c : cases) {
        const QColor colour = Lumerin::Color(c.hex, 1.0);
        SCOPED_TRACE(testing::Message() << std::hex << c.hex);
        EXPECT_EQ(colour.red(), c.red);
        EXPECT_EQ(colour.green(), c.green);
        EXPECT_EQ(colour.blue(), c.blue);
        EXPECT_EQ(colour.alpha(), 255);
    }
}

TEST(LumerinColor, AlphaIsKeptWithinRange) {
    struct Case {
        double alpha;
        int expected;
    };
    // Half of 255 is 127.5, so the tolerance of 1 accepts either rounding. Out-of-range values
    // clamp, and NaN must give opaque.
    const Case cases[] = {{0.5, 128}, {0.0, 0}, {2.0, 255}, {-1.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        EXPECT_NEAR(Lumerin::Color(0x123456, c.alpha).alpha(), c.expected, 1);
    }
}

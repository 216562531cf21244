#include "VTViewerCore/Color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct HexCase {
    const char* text;
    int r, g, b, a;
};

class ColorFromHex : public testing::TestWithParam<HexCase> {};

TEST_P(ColorFromHex, Components) {
    const HexCase& c = GetParam();
    const Color color(QString::fromUtf8(c.text));
    EXPECT_EQ(std::lround(color.red() * 255), c.r) << c.text;
    EXPECT_EQ(std::lround(color.green() * 255), c.g) << c.text;
    EXPECT_EQ(std::lround(color.blue() * 255), c.b) << c.text;
    EXPECT_EQ(std::lround(color.opacity() * 255), c.a) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ColorFromHex,
                         testing::Values(HexCase{"#1e293b", 30, 41, 59, 255}, HexCase{"1E293B", 30, 41, 59, 255},
                                         HexCase{"  #1C1D1F;", 28, 29, 31, 255}, HexCase{"f08", 255, 0, 136, 255},
                                         HexCase{"#80ff0000", 255, 0, 0, 128}, HexCase{"12345", 1, 1, 1, 255},
                                         HexCase{"", 1, 1, 1, 255}, HexCase{"#", 1, 1, 1, 255},
                                         HexCase{"123xyz", 0, 1, 35, 255}, HexCase{"0x1e293b", 30, 41, 59, 0},
                                         HexCase{"#é12", 0, 0, 0, 255}));

TEST(ColorFromHex, BuildsAnSrgbQColor) {
    const QColor c = Color("#1C1D1F");
    EXPECT_EQ(c.spec(), QColor::Rgb);
    EXPECT_EQ(c.name(), QStringLiteral("#1c1d1f"));
}

} // namespace

/*
 * Checks the outline SparkleShape builds for a rectangle by flattening the path into its points
 * and comparing them, in order, with corners computed from the rectangle's centre and half its
 * smaller side. An empty rectangle must still give points, all at its position.
 */
#include "SparkleShape.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Returns the path's elements in drawing order, including the starting move and the closing point,
// so the eight-cornered star yields nine.
std::vector<QPointF> corners(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
    return points;
}

} // namespace

TEST(SparkleShape, StarFromTheTopTipClockwiseSizedBySmallerSide) {
    struct Case {
        QRectF rect;
        double cx, cy, outer;
    };
    const Case cases[] = {
        {QRectF(0, 0, 100, 100), 50, 50, 50},
        {QRectF(0, 0, 200, 100), 100, 50, 50}, // wide: sized by the height, still centred
        {QRectF(10, 20, 40, 90), 30, 65, 20},  // tall and offset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.width() << "x" << c.rect.height());
        const QPainterPath path = Sparvel::SparkleShape().path(c.rect);
        EXPECT_EQ(path.fillRule(), Qt::WindingFill);
        // Inner corners lie on the diagonals at 0.3 of the tip radius, hence the factor cos 45°: a
        // radius of 50 gives 15 * 0.7071, about 10.61, on each axis.
        const double d = 0.3 * c.outer * 0.7071067811865476;
        const std::vector<QPointF> expected = {
            {c.cx, c.cy - c.outer}, {c.cx + d, c.cy - d},   {c.cx + c.outer, c.cy},
            {c.cx + d, c.cy + d},   {c.cx, c.cy + c.outer}, {c.cx - d, c.cy + d},
            {c.cx - c.outer, c.cy}, {c.cx - d, c.cy - d},   {c.cx, c.cy - c.outer}, // closed back at the top tip
        };
        const std::vector<QPointF> actual = corners(path);
        // Stops here on a mismatch, since the loop indexes both lists by the expected size.
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(actual[i].x(), expected[i].x(), 1e-9) << "point " << i;
            EXPECT_NEAR(actual[i].y(), expected[i].y(), 1e-9) << "point " << i;
        }
    }
}

TEST(SparkleShape, ZeroSizedRectangleGivesADegeneratePathAtItsCentre) {
    const QPainterPath path = Sparvel::SparkleShape().path(QRectF(7, 9, 0, 0));
    // Without this, an empty path would pass the loop below unchecked.
    ASSERT_GT(path.elementCount(), 0);
    for (const QPointF& point : corners(path))
        EXPECT_EQ(point, QPointF(7, 9));
    EXPECT_EQ(path.length(), 0);
}

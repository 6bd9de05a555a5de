/*
 * Checks Rect set operations, the special infinite and null rects, rounding to whole pixels, and
 * Affine inversion and bounding boxes.
 */
#include <gtest/gtest.h>

#include "imaging/Geometry.h"

using namespace imaging;

TEST(Geometry, RectIntersectionUnionAndInfinity) {
    const Rect a{0, 0, 10, 10}, b{5, 5, 10, 10};
    EXPECT_EQ(a.intersect(b), (Rect{5, 5, 5, 5}));
    EXPECT_EQ(a.unite(b), (Rect{0, 0, 15, 15}));
    EXPECT_TRUE(a.intersect(Rect{20, 20, 1, 1}).isEmpty());
    EXPECT_EQ(Rect::infinite().intersect(a), a);
    EXPECT_TRUE(Rect::infinite().unite(a).isInfinite());
    EXPECT_TRUE(Rect::null().unite(a) == a);
    EXPECT_TRUE(Rect::infinite().outset(5, 5).isInfinite());
    // x spans 0.5 to 2.5 and y 0.25 to 2.25, widened out to whole pixels 0 to 3.
    EXPECT_EQ((Rect{0.5, 0.25, 2, 2}).integral(), (Rect{0, 0, 3, 3}));
    // x spans -0.5 to 1.5, giving -1 to 2 and width 3; y spans 1.5 to 2.5, giving 1 to 3 and
    // height 2.
    EXPECT_EQ((Rect{-0.5, 1.5, 2, 1}).roundOut(), (IRect{-1, 1, 3, 2}));
}

TEST(Geometry, AffineInverseAndBoundingBox) {
    const Affine t = Affine::rotation(0.3).concat(Affine::translation(4, -2)).concat(Affine::scale(2, 3));
    const auto inv = t.inverted();
    ASSERT_TRUE(inv);
    const Point p = inv->apply(t.apply(Point{7, 11}));
    EXPECT_NEAR(p.x, 7, 1e-9);
    EXPECT_NEAR(p.y, 11, 1e-9);
    // A zero scale cannot be undone, so there is no inverse.
    EXPECT_FALSE(Affine::scale(0, 1).inverted());
    // A quarter turn of (0,0,4,2) covers (-2,0)..(0,4).
    const Rect r = Affine::rotation(M_PI / 2).apply(Rect{0, 0, 4, 2});
    EXPECT_NEAR(r.x, -2, 1e-9);
    EXPECT_NEAR(r.width, 2, 1e-9);
    EXPECT_NEAR(r.height, 4, 1e-9);
}

/*
 * Provides set operations and pixel rounding for integer and floating rectangles, and composition,
 * inversion and rectangle mapping for affine transforms. The floating Rect has null and infinite
 * values, which each operation checks before any arithmetic so they never reach the min/max sums.
 */
#include "imaging/Geometry.h"

namespace imaging {

IRect IRect::intersect(const IRect& o) const {
    const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const int x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // Disjoint or touching rects give a zero-size rect at the clamped corner: {0,0,4,4} with
    // {10,0,2,2} gives x0 10 and x1 4, so {10,0,0,0}.
    if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
    return {x0, y0, x1 - x0, y1 - y0};
}

IRect IRect::unite(const IRect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    const int x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

Rect Rect::intersect(const Rect& o) const {
    if (isNull() || o.isNull()) return null();
    if (isInfinite()) return o;
    if (o.isInfinite()) return *this;
    const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
    const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
    // The comparison is strict, so rects that only touch give a zero-width rect rather than null.
    if (x1 < x0 || y1 < y0) return null();
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unite(const Rect& o) const {
    if (isEmpty()) return o;
    if (o.isEmpty()) return *this;
    if (isInfinite() || o.isInfinite()) return infinite();
    const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
    return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
}

Rect Rect::outset(double dx, double dy) const {
    if (isNull() || isInfinite()) return *this;
    Rect r{x - dx, y - dy, width + 2 * dx, height + 2 * dy};
    // A negative outset larger than half the size collapses the rect to null.
    if (r.width < 0 || r.height < 0) return null();
    return r;
}

Rect Rect::integral() const {
    if (isNull() || isInfinite()) return *this;
    const double x0 = std::floor(x), y0 = std::floor(y);
    return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
}

IRect Rect::roundOut() const {
    if (isEmpty()) return {};
    // Rendering never needs more than this; it keeps infinite extents representable as ints.
    constexpr double kLimit = 1 << 29;
    // Clamping both ends to ±2^29 keeps every width at most 2^30, which stays within int.
    auto lo = [&](double v) { return int(std::floor(std::clamp(v, -kLimit, kLimit))); };
    auto hi = [&](double v) { return int(std::ceil(std::clamp(v, -kLimit, kLimit))); };
    const int x0 = lo(x), y0 = lo(y);
    const int x1 = isInfinite() ? int(kLimit) : hi(maxX());
    const int y1 = isInfinite() ? int(kLimit) : hi(maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Affine Affine::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// Applies this transform first and n second: this translation is pushed through n's linear part
// and n's shift is then added.
Affine Affine::concat(const Affine& n) const {
    return {a * n.a + b * n.c,         a * n.b + b * n.d,         c * n.a + d * n.c,
            c * n.b + d * n.d,         tx * n.a + ty * n.c + n.tx, tx * n.b + ty * n.d + n.ty};
}

std::optional<Affine> Affine::inverted() const {
    const double det = a * d - b * c;
    // Near-singular matrices count as non-invertible, and Image::transformed turns that into a
    // null image.
    if (std::abs(det) < 1e-12) return std::nullopt;
    const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    return Affine{ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

// Takes the bounding box of the four mapped corners; under rotation it covers more than the mapped
// rectangle itself.
Rect Affine::apply(const Rect& r) const {
    if (r.isNull()) return r;
    if (r.isInfinite()) return r;
    const Point p[4] = {apply(Point{r.x, r.y}), apply(Point{r.maxX(), r.y}),
                        apply(Point{r.x, r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
    for (const auto& q : p) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace imaging

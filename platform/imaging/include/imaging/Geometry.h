// Rectangles, points and affine transforms in the image space: origin at the bottom left, y up.
// Pixel (i, j) covers [i, i+1) x [j, j+1); its centre is (i + 0.5, j + 0.5).
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace imaging {

struct Point {
    double x = 0;
    double y = 0;
};

// Integer pixel rectangle; the unit that rendering works in.
struct IRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    int maxX() const { return x + width; }
    int maxY() const { return y + height; }
    long long area() const { return isEmpty() ? 0 : (long long)width * height; }
    IRect intersect(const IRect& o) const;
    IRect unite(const IRect& o) const;
    IRect inset(int dx, int dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    bool contains(const IRect& o) const {
        return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
    }
    bool operator==(const IRect&) const = default;
};

// Rectangle with real coordinates; may be infinite (the extent of a clamped image or a generator).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static constexpr double kInfiniteOrigin = -8.98847e307;
    static constexpr double kInfiniteSize = 1.79769e308;
    static Rect infinite() { return {kInfiniteOrigin, kInfiniteOrigin, kInfiniteSize, kInfiniteSize}; }
    static Rect null() { return {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0}; }

    bool isInfinite() const { return width >= kInfiniteSize * 0.5 || height >= kInfiniteSize * 0.5; }
    bool isNull() const { return std::isinf(x) && x > 0; }
    bool isEmpty() const { return isNull() || width <= 0 || height <= 0; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }

    Rect intersect(const Rect& o) const;
    Rect unite(const Rect& o) const;
    // Grows by dx, dy on each side (negative values shrink); infinite stays infinite.
    Rect outset(double dx, double dy) const;
    // The smallest integral rectangle that holds this one (CGRectIntegral).
    Rect integral() const;
    // Integer pixel rectangle covering this one, with infinite sides clipped to `limit`.
    IRect roundOut() const;
    bool contains(Point p) const { return p.x >= x && p.x < maxX() && p.y >= y && p.y < maxY(); }
    bool operator==(const Rect&) const = default;
};

inline Rect toRect(const IRect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

// x' = a*x + c*y + tx ; y' = b*x + d*y + ty (the usual 2-D affine layout).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine identity() { return {}; }
    static Affine translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotation(double radians);

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // this then `next`.
    Affine concat(const Affine& next) const;
    std::optional<Affine> inverted() const;
    Rect apply(const Rect& r) const;  // bounding box of the transformed rectangle
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

}  // namespace imaging

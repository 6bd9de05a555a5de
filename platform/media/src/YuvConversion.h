// The encoder's input from rendered frames: 8-bit RGBA to planar 4:2:0, BT.709 limited range,
// at the same size. A frame's worth takes under a millisecond, where a general scaler converting
// without scaling takes several.
#pragma once

#include <cstdint>

namespace media {

struct Yuv420Planes {
    std::uint8_t* y;
    int yStride;
    std::uint8_t* u;
    int uStride;
    std::uint8_t* v;
    int vStride;
};

// Width and height even. Alpha is ignored (frames are opaque; premultiplied colour stands as it
// is). Each chroma sample is the mean of its 2 x 2 pixels, sited at their centre.
void rgbaToYuv420Bt709(const std::uint8_t* rgba, int rgbaStride, int width, int height,
                       const Yuv420Planes& out);

}  // namespace media

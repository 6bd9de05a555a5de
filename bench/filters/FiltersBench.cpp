// Every filter type through the frame path on a 1920 x 1080 frame at intensity 0.3 and 1.0,
// rendered to 8 bits over the frame. Baseline: the frame from 8 bits to the working format and back.
#include "ApplyFilter.h"
#include "BenchSupport.h"
#include "imaging/Context.h"
#ifdef QV_HAVE_TRIANGLE
#include "CustomFiltersVendor.h"
#endif

int main() {
#ifdef QV_HAVE_TRIANGLE
    qv::CustomFiltersVendor::registerFilters();
#endif
    const auto bitmap = bench::videoFrame();
    const imaging::Image frame = imaging::Image::fromBitmap(bitmap);
    const imaging::IRect rect{0, 0, bitmap->width, bitmap->height};
    imaging::Context context;
    imaging::Bitmap out(bitmap->width, bitmap->height);

    const double baseline =
        bench::medianMs([&] { context.render(frame, rect, out.pixels.data(), out.bytesPerRow); });
    for (float intensity : {0.3f, 1.0f}) {
        for (auto type : qv::FilterType::allCases()) {
            const std::string name = type.displayNameKey() + "@" + (intensity < 0.5f ? "0.3" : "1.0");
            const imaging::Image filtered =
                qv::applyFilter(frame, type, intensity, bitmap->width, bitmap->height);
            if (filtered.isNull()) {
                std::fprintf(stderr, "no output for %s\n", name.c_str());
                return 1;
            }
            const double ms = bench::medianMs([&] {
                const imaging::Image f = qv::applyFilter(frame, type, intensity, bitmap->width, bitmap->height);
                context.render(f.cropped(imaging::toRect(rect)), rect, out.pixels.data(), out.bytesPerRow);
            });
            bench::printCase(name, ms, baseline);
        }
    }
    return 0;
}

// The per-frame handler of the edit view model on a 1920 x 1080 frame with faces and text, rendered
// as the composition renders it, per subject with pixellate at 0.3, against the handler with
// subject `all` (the filter alone, no detection).
#include <QCoreApplication>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "EditViewModel.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "imaging/Context.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    foundation::UserDefaults::setStandardFilePath(dir.filePath("defaults.ini"));
    foundation::setTemporaryDirectory(dir.filePath("tmp"));

    const auto bitmap = bench::facesAndText();
    const imaging::Image frame = imaging::Image::fromBitmap(bitmap);
    const imaging::Rect rect{0, 0, 1920, 1080};
    imaging::Context context;
    imaging::Bitmap out(1920, 1080);

    auto vm = qv::EditViewModel::make();
    vm->setFilterIntensity(0.3f);
    vm->setSelectedFilterType(qv::FilterType::pixellate);
    auto composeOnce = [&] {
        auto request = std::make_shared<media::CompositionRequest>(frame, media::Time::zero(),
                                                                   media::Size{1920, 1080});
        qv::EditViewModel::filterFrame(vm, request);
        auto result = request->wait();
        if (result.ok())
            context.render(result.value().cropped(rect), imaging::IRect{0, 0, 1920, 1080},
                           out.pixels.data(), out.bytesPerRow);
    };
    auto timeSubject = [&](qv::BlurTargetType subject) {
        vm->setSelectedTargetType(subject);
        vm->imageProcessor()->clearMaskHistory();
        return bench::medianMs(composeOnce);
    };

    const double baseline = timeSubject(qv::BlurTargetType::all);
    const std::pair<const char*, qv::BlurTargetType> subjects[] = {
        {"face", qv::BlurTargetType::face},         {"eyes", qv::BlurTargetType::eyes},
        {"mouth", qv::BlurTargetType::mouth},       {"textFast", qv::BlurTargetType::textFast},
        {"bodyAll", qv::BlurTargetType::bodyAll},   {"all", qv::BlurTargetType::all},
    };
    // An optional subject name runs that case alone (for profiling).
    const std::string only = argc > 1 ? argv[1] : "";
    for (const auto& [name, subject] : subjects)
        if (only.empty() || only == name)
            bench::printCase(std::string("compose-") + name, timeSubject(subject), baseline);
    return 0;
}

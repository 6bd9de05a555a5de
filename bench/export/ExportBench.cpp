// Export of a 10-second 1080p30 clip with sound, against the ffmpeg command transcoding the same
// clip with the same encoder settings; and peak memory for a 10 s and a 60 s clip. Then a clip with
// faces saved through the edit view model with subject face, against the same command, and its
// peak memory.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "BenchClips.h"
#include "BenchSupport.h"
#include "ViewModelRuns.h"
#include "media/ExportSession.h"

using namespace media;
using namespace mediabench;

namespace {

constexpr int kRuns = 3;

// The settings ExportSession uses (see its source), written as ffmpeg options.
#define QV_BENCH_ENCODER \
    "-c:v libx264 -preset fast -crf 18 -profile:v high -threads:v 4 -rc-lookahead 6 "
#define QV_BENCH_REST                                                             \
    "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 " \
    "-color_range tv -c:a aac -b:a 192k -fps_mode passthrough -f mp4"
const char* kBaselineOptions = QV_BENCH_ENCODER QV_BENCH_REST;

bool exportOnce(const std::string& source, const std::string& output, bool pixellated) {
    std::filesystem::remove(output);
    auto asset = Asset::fromPath(source);
    auto session = ExportSession::make(asset, kExportPreset1920x1080);
    session->setVideoComposition(VideoComposition::make(
        asset, pixellated ? CompositionHandler(pixellate) : CompositionHandler(passThrough)));
    session->setOutputPath(output);
    session->setOutputFileType(FileType::mpeg4);
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    done.get_future().wait();
    if (session->status() != ExportStatus::completed) {
        std::fprintf(stderr, "export failed: %s\n",
                     session->error() ? session->error()->message.c_str() : "?");
        return false;
    }
    return true;
}

double baselineOnce(const std::string& source, const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    const std::string cmd = std::string("ffmpeg -nostdin -v error -y -i '") + source + "' " +
                            kBaselineOptions + " '" + output + "'";
    if (std::system(cmd.c_str()) != 0) return -1;
    return bench::millisecondsSince(start);
}

// One save of `source` through a new view model, its files under `root`.
bool exportFaceOnce(const std::string& source, const std::string& root) {
    auto vm = faceViewModel(source, root);
    const bool ok = exportThroughViewModel(*vm);
    QDir(QString::fromStdString(root)).removeRecursively();
    return ok;
}

// The process's own peak resident memory, in MB. Read inside the child: the rusage that wait4
// reports keeps the peak of the process before its exec, which for a child forked from this
// benchmark is the parent's memory after its own exports, not the export's.
double ownPeakMegabytes() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb < 0 ? -1 : kb / 1024.0;
}

// Peak resident memory of one export in a process of its own, in MB.
double peakMegabytes(const char* self, const char* mode, const std::string& source,
                     const std::string& output) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl(self, self, mode, source.c_str(), output.c_str(), nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string reply;
    char buffer[64];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::atof(reply.c_str());
}

// Runs one export in this process and prints its peak memory for peakMegabytes().
int reportPeak(bool ok) {
    if (!ok) return 1;
    std::printf("%.0f\n", ownPeakMegabytes());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--export-once")
        return reportPeak(exportOnce(argv[2], argv[3], /*pixellated=*/true));
    if (argc == 4 && std::string(argv[1]) == "--export-face-once")
        return reportPeak(exportFaceOnce(argv[2], argv[3]));

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv-bench-export";
    std::filesystem::create_directories(dir);
    const std::string clip10 = (dir / "clip10.mp4").string();
    const std::string clip60 = (dir / "clip60.mp4").string();
    const std::string out = (dir / "out.mp4").string();
    if (!makeClip(clip10, 10) || !makeClip(clip60, 60)) {
        std::fprintf(stderr, "cannot make the test clips with ffmpeg\n");
        return 1;
    }

    for (const bool pixellated : {false, true}) {
        std::vector<double> ours, baseline;
        for (int i = 0; i < kRuns; ++i) {
            // Interleaved, so that both see the same load on the machine.
            baseline.push_back(baselineOnce(clip10, out));
            const auto start = std::chrono::steady_clock::now();
            if (!exportOnce(clip10, out, pixellated)) return 1;
            ours.push_back(bench::millisecondsSince(start));
        }
        bench::printCase(pixellated ? "export-pixellate" : "export-passthrough",
                         bench::median(ours), bench::median(baseline));
    }

    const double peak10 = peakMegabytes(argv[0], "--export-once", clip10, out);
    const double peak60 = peakMegabytes(argv[0], "--export-once", clip60, out);
    std::printf("export-memory\t%.0f\t60s\t%.0f\n", peak10, peak60);
    std::fflush(stdout);

    const std::string faces = (dir / "faces10.mp4").string();
    const std::string root = (dir / "view-model").string();
    if (!makeFaceClip(faces, 10)) {
        std::fprintf(stderr, "cannot make the face clip with ffmpeg\n");
        return 1;
    }
    {
        std::vector<double> ours, baseline;
        for (int i = 0; i < kRuns; ++i) {
            baseline.push_back(baselineOnce(faces, out));
            auto vm = faceViewModel(faces, root);
            const auto start = std::chrono::steady_clock::now();
            if (!exportThroughViewModel(*vm)) return 1;
            ours.push_back(bench::millisecondsSince(start));
            QDir(QString::fromStdString(root)).removeRecursively();
        }
        bench::printCase("export-face", bench::median(ours), bench::median(baseline));
    }
    std::printf("export-face-memory\t%.0f\n",
                peakMegabytes(argv[0], "--export-face-once", faces, root));
    std::filesystem::remove(out);
    return 0;
}

// Runs one export in a process of its own under a file-size limit, so that writing fails part way
// as on a full disk. Prints the status number, then the error.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "media/ExportSession.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SOURCE OUTPUT LIMIT_BYTES\n", argv[0]);
        return 2;
    }
    const rlim_t limit = std::strtoull(argv[3], nullptr, 10);
    const rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
    // A write past the limit then fails with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    auto session =
        media::ExportSession::make(media::Asset::fromPath(argv[1]), media::kExportPreset1920x1080);
    session->setOutputPath(argv[2]);
    session->setOutputFileType(media::FileType::mpeg4);
    std::promise<void> done;
    session->exportAsynchronously([&] { done.set_value(); });
    done.get_future().wait();
    const auto error = session->error();
    std::printf("%d\n%s\n", int(session->status()), error ? error->message.c_str() : "");
    return 0;
}

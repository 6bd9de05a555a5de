/*
 * Plays the player's sound through a QAudioSink on a dedicated thread. The Engine owns that
 * thread, the sink and a PullDevice that reads from the shared SoundQueue. start() creates the
 * Engine on first use and opens the sink on its thread, blocking until done. write() and stop()
 * only push to or clear the queue. Teardown closes the queue before the Engine, so a push stuck on
 * a full queue is released before the sink thread stops.
 */
#include "videoview/AudioSinkOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <vector>

namespace videoview {

namespace {

// The device's own buffer: short, since what it holds is heard late; the queue absorbs the rest.
constexpr double kDeviceBufferSeconds = 0.1;

// What the sink reads: the queue's sound, or silence, never a short read, so the device runs on
// at a steady pace through pauses and the queue's measure of sync holds.
class PullDevice : public QIODevice {
  public:
    PullDevice(SoundQueue& queue, const std::atomic<bool>& muted, int channels, bool asInt16)
        : queue_(queue), muted_(muted), channels_(channels), asInt16_(asInt16) {}

    bool isSequential() const override { return true; }
    // The extra mebibyte makes the sink always see data ready, so it keeps reading; readData()
    // below never returns fewer bytes than whole frames allow.
    qint64 bytesAvailable() const override {
        return QIODevice::bytesAvailable() + (qint64(1) << 20);
    }

  protected:
    // The size is whole frames only: for stereo Int16 a frame is 4 bytes, so a 4098-byte request
    // gives 1024 frames and returns 4096 bytes. Muting zeroes the samples after the pull, so the
    // queue still drains at device pace.
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 bytesPerFrame = qint64(channels_) * (asInt16_ ? 2 : 4);
        const qint64 frames = maxSize / bytesPerFrame;
        if (frames <= 0) return 0;
        scratch_.resize(std::size_t(frames * channels_));
        queue_.pull(scratch_.data(), int(frames));
        if (muted_) std::fill(scratch_.begin(), scratch_.end(), 0.0f);
        if (asInt16_) {
            auto* out = reinterpret_cast<qint16*>(data);
            for (std::size_t i = 0; i < scratch_.size(); ++i)
                out[i] = qint16(std::clamp(scratch_[i], -1.0f, 1.0f) * 32767.0f);
        } else {
            std::memcpy(data, scratch_.data(), scratch_.size() * sizeof(float));
        }
        return frames * bytesPerFrame;
    }
    // The device is read-only; any write reports failure.
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    SoundQueue& queue_;
    const std::atomic<bool>& muted_;
    int channels_;
    bool asInt16_;
    std::vector<float> scratch_;
};

}  // namespace

class AudioSinkOutput::Engine {
  public:
    Engine() {
        thread_.setObjectName(QStringLiteral("sound"));
        // A plain QObject living on the sink thread, so invokeMethod with it as context runs a
        // task on that thread.
        context_ = new QObject;
        context_->moveToThread(&thread_);
        thread_.start();
    }
    ~Engine() {
        // The sink was made on this thread and is torn down there. This must come before quit(),
        // because a blocking queued call needs the thread's event loop running.
        run([this] { close(); });
        thread_.quit();
        thread_.wait();
        delete context_;
    }

    // Runs `task` on the sink's thread and waits for it.
    template <typename F>
    void run(F task) {
        // Running inline on the sink thread avoids a blocking queued call to the calling thread
        // itself, which would never return.
        if (QThread::currentThread() == &thread_) {
            task();
        } else {
            QMetaObject::invokeMethod(context_, task, Qt::BlockingQueuedConnection);
        }
    }

    // On the sink's thread.
    bool open(const QAudioDevice& device, int sampleRate, int channels, SoundQueue& queue,
              const std::atomic<bool>& muted) {
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Float);
        // Float is tried first, then Int16. If neither is supported, open fails and any existing
        // sink is left as it is.
        if (!device.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) return false;
        // A running sink with the same format is kept, and only the queue below is reset.
        const bool reusable = sink_ && format_ == format && sink_->error() == QAudio::NoError &&
                              sink_->state() != QAudio::StoppedState;
        if (!reusable) {
            close();
            format_ = format;
            sink_ = new QAudioSink(device, format);
            // For example, at 48 kHz stereo float, 0.1 s is 4800 frames of 8 bytes, or 38400
            // bytes.
            sink_->setBufferSize(format.bytesForDuration(qint64(kDeviceBufferSeconds * 1e6)));
            pull_ = new PullDevice(queue, muted, channels,
                                   format.sampleFormat() == QAudioFormat::Int16);
            // Unbuffered: a read-ahead buffer would add latency the queue cannot see.
            pull_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            sink_->start(pull_);
            // A sink that fails to start is discarded, so the next start() builds a new one.
            if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
                close();
                return false;
            }
        }
        // The latency uses the buffer size the sink reports, which may differ from the one
        // requested. A 38400-byte buffer at 48 kHz stereo float gives 0.1 s, so the queue aims at
        // 0.2 − 0.1 = 0.1 s.
        const double latency =
            double(format_.durationForBytes(qint32(sink_->bufferSize()))) / 1e6;
        // The queue is reset even when the sink is reused, dropping queued sound and starting a
        // new run.
        queue.reset(sampleRate, channels, {kPlayerLeadSeconds, latency});
        return true;
    }

  private:
    void close() {
        // The sink is stopped and deleted before the PullDevice it reads from.
        if (sink_) sink_->stop();
        delete sink_;
        sink_ = nullptr;
        delete pull_;
        pull_ = nullptr;
    }

    QThread thread_;
    QObject* context_ = nullptr;
    QAudioSink* sink_ = nullptr;
    PullDevice* pull_ = nullptr;
    QAudioFormat format_;
};

AudioSinkOutput::AudioSinkOutput(const QAudioDevice& device)
    : device_(device), queue_(std::make_shared<SoundQueue>()) {}

AudioSinkOutput::~AudioSinkOutput() {
    // Closing the queue first releases any push waiting for room before the sink thread is shut
    // down.
    queue_->close();
    engine_.reset();
}

std::shared_ptr<AudioSinkOutput> AudioSinkOutput::forDefaultDevice() {
    return std::make_shared<AudioSinkOutput>(QMediaDevices::defaultAudioOutput());
}

bool AudioSinkOutput::start(int sampleRate, int channelCount) {
    // Bad input or a null device returns false before any thread exists.
    if (device_.isNull() || sampleRate <= 0 || channelCount <= 0) return false;
    // The thread starts with the first sound, so an output that never plays costs none.
    if (!engine_) engine_ = std::make_unique<Engine>();
    bool ok = false;
    // `ok` is captured by reference, which works because run() waits for the task to finish.
    engine_->run([&] { ok = engine_->open(device_, sampleRate, channelCount, *queue_, muted_); });
    return ok;
}

void AudioSinkOutput::write(const float* samples, int frameCount) {
    queue_->push(samples, frameCount);
}

void AudioSinkOutput::stop() {
    // Only the queue is cleared; the sink keeps running and pulls silence until sound comes again.
    queue_->clear();
}

}  // namespace videoview

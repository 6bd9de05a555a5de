#include "ThumbnailProvider.h"

#include <QQuickTextureFactory>
#include <QRunnable>
#include <QUrl>
#include <atomic>
#include <memory>
#include <mutex>

#include "photos/Thumbnails.h"

namespace photos {

namespace {

struct Job {
    std::atomic<bool> cancelled{false};
    // The result, handed from the worker to the response's thread under this lock: the signal
    // that tells the response goes through Qt's event queue, which a thread checker cannot see.
    std::mutex mutex;
    QImage image;
    QString error;
};

// Tells the response's thread that the job is done. A signal, not a call on the response: a
// response that the engine has already deleted is simply disconnected.
class Relay : public QObject {
    Q_OBJECT
  signals:
    void done();
};

class Response : public QQuickImageResponse {
  public:
    explicit Response(std::shared_ptr<Job> job) : job_(std::move(job)) {}

    QQuickTextureFactory* textureFactory() const override {
        return QQuickTextureFactory::textureFactoryForImage(image_);
    }
    QString errorString() const override { return error_; }
    // A cancelled response must still finish, so that the engine can delete it.
    void cancel() override {
        job_->cancelled = true;
        finish({}, QStringLiteral("Cancelled"));
    }

    void finishFromJob() {
        QImage image;
        QString error;
        {
            std::lock_guard lock(job_->mutex);
            image = std::move(job_->image);
            error = std::move(job_->error);
        }
        finish(image, error);
    }

    void finish(const QImage& image, const QString& error) {
        if (finished_) return;
        finished_ = true;
        image_ = image;
        error_ = image_.isNull() ? (error.isEmpty() ? QStringLiteral("No thumbnail") : error)
                                 : QString();
        emit finished();
    }

  private:
    std::shared_ptr<Job> job_;
    QImage image_;
    QString error_;
    bool finished_ = false;
};

}  // namespace

ThumbnailProvider::ThumbnailProvider() = default;

QQuickImageResponse* ThumbnailProvider::requestImageResponse(const QString& id,
                                                             const QSize& requestedSize) {
    const QString path = QUrl::fromPercentEncoding(id.toUtf8());
    int side = std::max(requestedSize.width(), requestedSize.height());
    if (side <= 0) side = kDefaultSide;
    auto job = std::make_shared<Job>();
    auto* response = new Response(job);
    auto* relay = new Relay;
    QObject::connect(relay, &Relay::done, response, &Response::finishFromJob,
                     Qt::QueuedConnection);
    pool_.async([job, path, side, relay] {
        QString error;
        QImage image;
        if (!job->cancelled) image = ThumbnailCache::shared().thumbnail(path, side, &error);
        {
            std::lock_guard lock(job->mutex);
            job->image = std::move(image);
            job->error = std::move(error);
        }
        emit relay->done();
        relay->deleteLater();
    });
    return response;
}

}  // namespace photos

#include "ThumbnailProvider.moc"

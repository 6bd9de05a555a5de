/*
 * Connects the edit screen's QML to its view model. Each screen registers itself in a static table
 * under a serial number. An image provider serves the preview pictures, looking the screen up by
 * the serial taken from the image URL. View-model signals are forwarded as the screen's own notify
 * signals, and previewRevision is raised so that preview URLs change and QML fetches them again.
 * The static factory decides how later screens make their view model, so a test must set it before
 * it constructs a screen.
 */
#include "EditScreen.h"

#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QQuickImageProvider>
#include <QUrl>

#include "AppConfiguration.h"
#include "foundation/LocalizedStrings.h"
#include "videoview/AudioSinkOutput.h"

namespace qv {

namespace {

constexpr auto kProviderName = "qvedit";

// The factory is empty by default, so the constructor falls back to EditViewModel::make(); a
// test's factory applies to every screen constructed after it is set.
EditScreen::Factory& factory() {
    static EditScreen::Factory f;
    return f;
}

// Screens by serial, so that a preview source names its screen without a pointer in the text.
QHash<int, QPointer<EditScreen>>& screens() {
    // Entries are removed in the destructor, and a QPointer also reads null once its QObject is
    // gone, so a lookup never yields a destroyed screen.
    static QHash<int, QPointer<EditScreen>> map;
    return map;
}

// Serials start at 1 and increase for the life of the process, so a URL from a destroyed screen
// cannot name a newer one.
int nextSerial() {
    static int serial = 0;
    return ++serial;
}

class PreviewProvider final : public QQuickImageProvider {
public:
    PreviewProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    // It reports the unscaled size, then stretches the image to the requested size without keeping
    // the aspect ratio; an invalid or empty request keeps the original.
    QImage requestImage(const QString& id, QSize* size, const QSize& requested) override {
        QImage image = EditScreen::previewImage(id);
        if (size) *size = image.size();
        if (!image.isNull() && requested.isValid() && !requested.isEmpty())
            image = image.scaled(requested, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    }
};

}  // namespace

EditScreen::EditScreen(QObject* parent)
    : QObject(parent),
      vm_(factory() ? factory()() : EditViewModel::make()),
      // Made before the first item, so that the sound starts with the picture.
      player_(new videoview::PlayerHandle(vm_->player(), videoview::AudioSinkOutput::forDefaultDevice(), this)),
      serial_(nextSerial()) {
    // The screen is registered before any preview URL can be formed, since previewSource embeds
    // serial_.
    screens().insert(serial_, this);
    connect(vm_.get(), &EditViewModel::filterThumbnailImagesChanged, this, [this] {
        ++previewRevision_;
        emit previewsChanged();
    });
    // The previews are picked up when the screen is rebuilt for a published change; the end of
    // the loading is such a change.
    connect(vm_.get(), &EditViewModel::isConvertingChanged, this, [this] {
        ++previewRevision_;
        emit previewsChanged();
    });
    // The saved file is set before the share layer is shown.
    connect(vm_.get(), &EditViewModel::isShowShareChanged, this, &EditScreen::exportedVideoUrlChanged);
    connect(vm_.get(), &EditViewModel::alertChanged, this, &EditScreen::alertChanged);
}

EditScreen::~EditScreen() {
    // Removed first, so the provider cannot find this screen while it is being torn down.
    screens().remove(serial_);
    // The view model may outlive the screen on a media thread; it then stops showing here.
    if (vm_) vm_->player()->pause();
}

void EditScreen::setViewModelFactoryForTesting(Factory f) { factory() = std::move(f); }

void EditScreen::componentComplete() {
    // The provider is added once per engine, and later screens on the same engine find it there;
    // the engine owns the provider once it is added.
    if (QQmlEngine* engine = qmlEngine(this); engine && !engine->imageProvider(kProviderName))
        engine->addImageProvider(kProviderName, new PreviewProvider);
}

QVariantList EditScreen::offeredFilters() const {
    QVariantList list;
    // Filters travel to QML as raw integers, the same values that filterName and previewSource
    // take back.
    for (FilterType f : FilterType::offeredFilters()) list.append(f.rawValue());
    return list;
}

QString EditScreen::exportedVideoUrl() const { return vm_->exportedVideoUrl().value_or(QString()); }

QVariant EditScreen::alert() const { return AlertItem::fromAlert(vm_->alert()); }

void EditScreen::tapButton(int index) {
    if (vm_->alert()) vm_->alert()->tapButton(index);
}

QString EditScreen::shareablePath() const {
    // The library's copy outlives the work folder, which is emptied when the home screen returns.
    if (vm_->savedLibraryPath() && QFileInfo::exists(*vm_->savedLibraryPath())) return *vm_->savedLibraryPath();
    return exportedVideoUrl();
}

QString EditScreen::appRecommendation() const {
    // The localized app name and the configured store page, joined by one space.
    return foundation::localizedString("AppName") + " " + configurationValue("storePageUrl");
}

void EditScreen::updateProgressHud(hud::HudCoordinator* coordinator) {
    if (!coordinator) return;
    // A factory is passed in place of an overlay, so an overlay is built only when one has to be
    // shown.
    hud::followProgress(*coordinator, vm_->isVideoProcessing(), vm_->videoProgress(),
                        [this] { return makeProgressHud(); });
}

std::unique_ptr<hud::HudOverlay> EditScreen::makeProgressHud() const {
    auto overlay = std::make_unique<hud::HudOverlay>();
    overlay->setText(foundation::localizedString("Processing"));
    overlay->setIndicator(hud::HudOverlay::Indicator::Pie);
    overlay->setProgress(vm_->videoProgress());
    return overlay;
}

void EditScreen::selectTarget(int rawValue) {
    const auto target = BlurTargetType::init(rawValue);
    // An unknown raw value returns before anything is stored or cleared.
    if (!target) return;
    vm_->setSelectedTargetType(*target);
    vm_->imageProcessor()->clearMaskHistory();
}

QString EditScreen::targetTitle(int rawValue) const {
    const auto target = BlurTargetType::init(rawValue);
    // The key is a byte view converted with its explicit size, so it does not have to end in a
    // null; an unknown value gives an empty title.
    return target ? foundation::localizedString(QString::fromUtf8(target->localizationKey().data(), qsizetype(target->localizationKey().size())))
                  : QString();
}

QString EditScreen::filterName(int rawValue) const {
    const auto filter = FilterType::init(rawValue);
    return filter ? filter->displayName() : QString();
}

QString EditScreen::previewSource(int rawValue) const {
    // The value is checked against the fixed preview count before it indexes the array.
    if (rawValue < 0 || rawValue >= EditViewModel::kPreviewCount) return {};
    const auto& image = vm_->filterThumbnailImages()[std::size_t(rawValue)];
    if (!image || image->isNull()) return {};
    return QStringLiteral("image://%1/%2/%3/%4")
        .arg(kProviderName)
        .arg(serial_)
        .arg(rawValue)
        .arg(previewRevision_);
}

QImage EditScreen::previewImage(const QString& id) {
    const QStringList parts = id.split('/');
    // The id is the part after the provider name. Fewer than two parts, or a first part that is
    // not a number (toInt gives 0, which no serial takes), yields a null image.
    if (parts.size() < 2) return {};
    const QPointer<EditScreen> screen = screens().value(parts[0].toInt());
    const int index = parts[1].toInt();
    if (!screen || index < 0 || index >= EditViewModel::kPreviewCount) return {};
    const auto& image = screen->vm_->filterThumbnailImages()[std::size_t(index)];
    if (!image || image->isNull()) return {};
    // The QImage wraps the bitmap's pixels without copying them; bitmap holds them while source is
    // in use, and the painted result owns its own pixels.
    const auto bitmap = image->bitmap;
    const QImage source(bitmap->pixels.data(), bitmap->width, bitmap->height, bitmap->bytesPerRow,
                        QImage::Format_RGBA8888_Premultiplied);
    // Rounded here, as the scene graph clips only to rectangles: 4 points of a 50-point cell.
    QImage rounded(source.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // The radius grows with the width: a preview 150 pixels wide gets 4 * 150 / 50 = 12 pixels.
    const qreal radius = 4.0 * source.width() / 50.0;
    clip.addRoundedRect(QRectF(source.rect()), radius, radius);
    painter.setClipPath(clip);
    painter.drawImage(0, 0, source);
    return rounded;
}

void EditScreen::loadVideo(const QString& url) {
    const QUrl asUrl(url);
    // A file: URL from QML becomes a local path; any other string is passed on unchanged.
    vm_->loadVideo(asUrl.isLocalFile() ? asUrl.toLocalFile() : url);
}

void EditScreen::exportVideo() { vm_->exportVideo(); }

}  // namespace qv

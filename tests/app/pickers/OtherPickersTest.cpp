// The document-browser video picker, the two image pickers and the zoom container.
#include <QColor>
#include <QImage>
#include <QUrl>

#include "DocumentPicker.h"
#include "DocumentVideoPicker.h"
#include "ImagePicker.h"
#include "PickerPresentation.h"
#include "PickerTestSupport.h"
#include "ZoomableScrollView.h"

using namespace pickertest;
using namespace qv::pickers;

namespace {

using OtherPickersTest = Sandbox;

// The file URL case is expected as a local path (space kept, scheme gone), only the first of
// several URLs counts, and an empty list writes nullopt.
TEST_F(OtherPickersTest, TheDocumentVideoPickerWritesTheFirstPickedPathAtOnceOrNone) {
    const struct {
        const char* name;
        QVariantList urls;
        std::optional<QString> written;
    } cases[] = {
        {"one path", {QString("/inbox/A/clip.mov")}, QString("/inbox/A/clip.mov")},
        {"the first of two",
         {QString("/inbox/A/a.mov"), QString("/inbox/B/b.mov")},
         QString("/inbox/A/a.mov")},
        {"a file URL", {QUrl::fromLocalFile("/inbox/C/c d.mp4")}, QString("/inbox/C/c d.mp4")},
        {"none", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder<std::optional<QString>> url;
        // The binding starts out holding a path, so in the "none" case only an actual write of
        // nullopt can produce the expected value.
        url.initial = QString("/held/before.mov");
        DocumentVideoPickerPresentation presentation(DocumentVideoPicker{url.binding()});
        const auto& controller = *presentation.controller();
        // The controller offers only movies, copied rather than opened in place, and one at a
        // time.
        EXPECT_EQ(controller.contentTypes(), QStringList{photos::kTypeMovie});
        EXPECT_TRUE(controller.asCopy());
        EXPECT_FALSE(controller.allowsMultipleSelection);
        presentation.pickDocuments(c.urls);
        // Written at once, on this (the main) thread, without a hop.
        ASSERT_EQ(url.count(), 1u);
        EXPECT_EQ(url.writes->front().value, c.written);
        EXPECT_TRUE(url.writes->front().onMainThread);
    }
    // A cancel reaches no code: a presentation that ends without a pick writes nothing.
    Recorder<std::optional<QString>> url;
    { DocumentVideoPickerPresentation presentation(DocumentVideoPicker{url.binding()}); }
    // The presentation is destroyed without any pick, and the binding must have seen no write.
    EXPECT_EQ(url.count(), 0u);
}

// Dismissal happens within finishPicking, but the image is loaded afterwards and written later on
// the main thread; a cancel or a file that is no image writes nothing.
TEST_F(OtherPickersTest, TheImagePickerLoadsTheFirstImageAndWritesItOnTheMainQueue) {
    QImage red(6, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path("red.png")));
    const QString text = write("notes.txt", "not an image");
    const struct {
        const char* name;
        std::vector<QString> files;
        bool writes;
    } cases[] = {
        {"an image", {path("red.png")}, true},
        {"cancelled", {}, false},
        {"not an image", {text}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder<std::optional<QImage>> image;
        ImagePicker picker{image.binding()};
        auto controller = picker.makeUIViewController(picker.makeCoordinator());
        EXPECT_EQ(controller->configuration().filter, photos::PickerConfiguration::Filter::images);
        EXPECT_EQ(controller->configuration().selectionLimit, 1);
        int dismissals = 0;
        controller->dismissHandler = [&] { ++dismissals; };
        std::vector<photos::PickerResult> results;
        // One picker result for each file; the cancelled case passes an empty list.
        for (const QString& f : c.files) results.push_back({photos::ItemProvider::forFile(f)});
        controller->finishPicking(results);
        EXPECT_EQ(dismissals, 1);
        // No image yet straight after finishPicking: the write is asynchronous.
        EXPECT_EQ(image.count(), 0u);
        if (c.writes) waitUntil([&] { return image.count() > 0; }, 10000);
        // Runs after a write has arrived, or in cases with no write at all, so that any extra or
        // unexpected write has time to show up before the count is checked.
        runFor(150);
        ASSERT_EQ(image.count(), c.writes ? 1u : 0u);
        if (c.writes) {
            EXPECT_TRUE(image.writes->front().onMainThread);
            ASSERT_TRUE(image.writes->front().value.has_value());
            EXPECT_EQ(image.writes->front().value->size(), QSize(6, 4));
            // An inside pixel, compared as QColor so the image's pixel format does not matter.
            EXPECT_EQ(QColor(image.writes->front().value->pixel(3, 2)), QColor(Qt::red));
        }
    }
}

// Unlike the image picker, this one decodes within pickDocuments. Only the first URL is read, so
// the junk second file is ignored. Bytes that are no image and a missing file both still write
// once, with no image. An empty list writes nothing.
TEST_F(OtherPickersTest, TheDocumentImagePickerDecodesTheFirstFileAtOnceOrWritesNoImage) {
    QImage blue(5, 3, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(path("blue.png")));
    const struct {
        const char* name;
        QStringList urls;
        int writes;
        bool image;
    } cases[] = {
        {"an image", {path("blue.png"), write("junk.png", "junk")}, 1, true},
        {"bytes that are no image", {write("junk2.png", "junk")}, 1, false},
        {"a file that cannot be read", {path("missing.png")}, 1, false},
        {"no file", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder<std::optional<QImage>> image;
        DocumentPicker picker{image.binding()};
        auto controller = picker.makeUIViewController(picker.makeCoordinator());
        EXPECT_EQ(controller->contentTypes(), QStringList{photos::kTypeImage});
        EXPECT_TRUE(controller->asCopy());
        EXPECT_FALSE(controller->allowsMultipleSelection);
        controller->pickDocuments(c.urls);
        // Checked straight after the call, without running the loop, so decoding and writing are
        // synchronous.
        ASSERT_EQ(image.count(), size_t(c.writes));
        if (c.writes) {
            EXPECT_TRUE(image.writes->front().onMainThread);
            EXPECT_EQ(image.writes->front().value.has_value(), c.image);
            if (c.image) {
                EXPECT_EQ(image.writes->front().value->size(), QSize(5, 3));
            }
        }
    }
}

TEST_F(OtherPickersTest, TheZoomContainerZoomsTheHostedView) {
    struct Page {
        QString title;
    };
    // The container holds the content by value, and the hosting controller is built from that
    // content.
    ZoomableScrollView<Page> container{Page{"map"}};
    auto host = std::make_shared<HostingController<Page>>(container.content);
    ZoomableScrollView<Page>::Coordinator coordinator(host);
    // The coordinator keeps the same hosting controller it was given, not a copy.
    EXPECT_EQ(coordinator.hostingController, host);
    // The very view that the hosting controller shows, not a copy of its content.
    EXPECT_EQ(coordinator.viewForZooming(), host->view());
    // What is zoomed is the view the host shows, checked by changing it through one and reading it
    // back through the other.
    EXPECT_EQ(coordinator.viewForZooming()->title, "map");
    coordinator.viewForZooming()->title = "zoomed";
    EXPECT_EQ(host->view()->title, "zoomed");
}

}  // namespace

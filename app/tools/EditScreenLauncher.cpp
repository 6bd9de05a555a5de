// Opens the edit screen for one video in a real window, until the home screen exists to push it.
// With --shots, saves pictures of the screen while loading, while playing, during a save and with
// the share card, then quits.
//   qv_edit_screen VIDEO [--lang en|ja] [--subject N] [--shots FOLDER] [--library FOLDER]
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "Launch.h"
#include "UiBridge.h"
#include "foundation/LocalizedStrings.h"
#include "foundation/UserDefaults.h"
#include "photos/PhotoLibrary.h"

namespace {

// QML for the window, compiled from memory by loadData. It binds the page's videoUrl to the
// launchVideoUrl context property, so that property has to be set before loading. The editPage
// alias lets C++ reach the EditView through the window object.
const char* kWindow = R"(
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Views
ApplicationWindow {
    id: window
    width: 390; height: 844; visible: true; title: "Quorvelstrand"
    property alias editPage: page
    HudPresenter {
        id: presenter
        anchors.fill: parent
        EditView { id: page; anchors.fill: parent; videoUrl: launchVideoUrl; hud: presenter.coordinator }
    }
    PresentationHost { anchors.fill: parent }
    Component.onCompleted: Ui.attachWindow(window)
}
)";

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Quorvelstrand");
    QGuiApplication::setOrganizationName("Quorvelstrand");
    QQuickStyle::setStyle("Basic");

    QCommandLineParser parser;
    parser.addPositionalArgument("video", "The video to edit.");
    parser.addOption({"lang", "Language of the screen.", "code", "en"});
    parser.addOption({"shots", "Save pictures of the screen into this folder, then quit.", "folder"});
    parser.addOption({"library", "The video library folder.", "folder"});
    parser.addOption({"subject", "The subject to hide first (0 face ... 6 all).", "number"});
    parser.addHelpOption();
    parser.process(app);
    // Exactly one video path is accepted; anything else prints the help and exits the process with
    // status 2.
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);

    qv::loadLanguage(parser.value("lang"));
    // Registered before the engine loads the window, so anything read while the page is built can
    // see this default.
    foundation::UserDefaults::standard().registerDefaults({{"targetTypeIndexKey", 6}});
    if (parser.isSet("library")) photos::PhotoLibrary::shared().setFolderPath(parser.value("library"));
    ui::UiBridge::setUpIconTheme();

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(
        "launchVideoUrl", QUrl::fromLocalFile(QFileInfo(parser.positionalArguments()[0]).absoluteFilePath()).toString());
    // The exit is queued, so it takes effect only once the event loop runs; a failed load is also
    // caught directly by the empty-roots check below.
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.loadData(kWindow);
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    window->requestActivate();

    QObject* page = window->property("editPage").value<QObject*>();
    // toInt() yields 0 for text that is not a number, so --subject abc selects subject 0.
    if (parser.isSet("subject"))
        QMetaObject::invokeMethod(page->property("screen").value<QObject*>(), "selectTarget",
                                  Q_ARG(int, parser.value("subject").toInt()));

    if (parser.isSet("shots")) {
        const QString folder = parser.value("shots");
        QDir().mkpath(folder);
        const QString lang = parser.value("lang");
        // Fetched once; the step predicates below capture this raw pointer and read its properties
        // on every tick.
        QObject* vm = page->property("vm").value<QObject*>();
        auto shoot = [=](const QString& name) {
            // For example, folder shots, step playing and lang ja give shots/edit-playing-ja.png.
            window->grabWindow().save(folder + "/edit-" + name + "-" + lang + ".png");
        };
        // Each step waits for its moment, then takes its picture.
        struct Step {
            QString name;
            std::function<bool()> ready;
        };
        // Shared pointers let the copy-capturing timer lambda keep one set of state across ticks.
        // The steps run strictly in order, each waiting for its own predicate.
        auto steps = std::make_shared<std::vector<Step>>(std::vector<Step>{
            {"playing", [vm] { return !vm->property("isConverting").toBool(); }},
            {"exporting", [vm] { return vm->property("videoProgress").toFloat() > 0.3f; }},
            {"shared", [vm] { return vm->property("isShowShare").toBool(); }},
        });
        // The loading overlay lasts only as long as the previews take, often less than a frame: its
        // picture is taken before the event loop runs.
        shoot("loading");
        auto index = std::make_shared<std::size_t>(0);
        // A value of -1 means the current step has not been seen ready yet; otherwise it holds the
        // clock time of its first ready tick.
        auto readySince = std::make_shared<qint64>(-1);
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        // Parented to the application, so it is deleted with it.
        auto* timer = new QTimer(&app);
        QObject::connect(timer, &QTimer::timeout, [=] {
            // All three pictures are taken, so the loop ends and exec() returns 0.
            if (*index >= steps->size()) {
                QCoreApplication::quit();
                return;
            }
            const Step& step = (*steps)[*index];
            // Readiness is latched on the first true result and not checked again, so the picture
            // is taken after the settle time even if the predicate turns false in the meantime.
            if (*readySince < 0 && step.ready()) *readySince = clock->elapsed();
            // Let the screen settle (animations, the first frames) before the picture.
            const qint64 settle = step.name == "exporting" ? 0 : 2500;
            // For example, if playing becomes ready at 1200 ms, it is shot on the first tick at or
            // after 3700 ms. Exporting has no settle time because its progress keeps moving.
            if (*readySince >= 0 && clock->elapsed() - *readySince >= settle) {
                shoot(step.name);
                *readySince = -1;
                ++*index;
                // Starting the save here is what drives videoProgress for the exporting step and,
                // later, isShowShare for the shared step.
                if (step.name == "playing") QMetaObject::invokeMethod(page->property("screen").value<QObject*>(), "exportVideo");
            }
            // An overall limit of 180 s, checked on every tick, ends the run with status 3 if some
            // step never becomes ready.
            if (clock->elapsed() > 180000) QCoreApplication::exit(3);
        });
        timer->start(50);
    }
    return app.exec();
}

// Walks through the application in its real window as a user would, taking pictures on the way:
// the consent form at the first launch, the home screen, the library picker with its thumbnails,
// a pick, the edit screen, Save, the saved video in the library, back to the home screen (the work
// folder emptied), an app-open advertisement when the application becomes active again, the
// settings sheet and its feedback mail (with a mail application registered on the desktop).
// Prints one line per step and exits non-zero at the first step that does not happen.
//   qv_app_walk --shots FOLDER [--lang en|ja]
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>

#include "Launch.h"
#include "VideoFileManager.h"
#include "foundation/UserDefaults.h"
#include "photos/PhotoLibrary.h"

namespace {

class Walk {
public:
    Walk(QQuickWindow* window, QString shots, QString lang)
        : window_(window), shots_(std::move(shots)), lang_(std::move(lang)) {}

    // The visible object named `name`, searched through items and popups.
    QObject* find(const QString& name) const { return find(window_, name); }

    bool waitFor(const QString& what, const std::function<bool()>& ready, int timeoutMs = 20000) {
        if (QTest::qWaitFor(ready, timeoutMs)) return true;
        std::fprintf(stderr, "walk: %s did not happen\n", qPrintable(what));
        return false;
    }
    bool waitForObject(const QString& name, int timeoutMs = 20000) {
        return waitFor(name, [&] { return find(name) != nullptr; }, timeoutMs);
    }
    bool click(const QString& name) {
        if (!waitForObject(name)) return false;
        auto* item = qobject_cast<QQuickItem*>(find(name));
        if (!item) return false;
        // Let transitions end, so that the click lands where the item rests.
        QTest::qWait(400);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }
    void shoot(const QString& name) {
        QTest::qWait(600);
        const QString path = shots_ + "/" + name + "-" + lang_ + ".png";
        window_->grabWindow().save(path);
        step("picture " + path);
    }
    static void step(const QString& line) { std::printf("walk: %s\n", qPrintable(line)); std::fflush(stdout); }

private:
    static QObject* find(QObject* from, const QString& name) {
        // Items and popups that are hidden do not count.
        if (from->objectName() == name) {
            const QVariant visible = from->property("visible");
            if (!visible.isValid() || visible.toBool()) return from;
        }
        for (QObject* child : from->children())
            if (QObject* found = find(child, name)) return found;
        if (auto* item = qobject_cast<QQuickItem*>(from))
            for (QQuickItem* child : item->childItems())
                if (child->parent() != from)
                    if (QObject* found = find(child, name)) return found;
        if (auto* window = qobject_cast<QQuickWindow*>(from))
            if (QObject* found = find(window->contentItem(), name)) return found;
        return nullptr;
    }

    QQuickWindow* window_;
    QString shots_;
    QString lang_;
};

int countFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
}

int walk(Walk& w, QQuickWindow* window) {
    // The first launch asks for consent.
    if (!w.waitForObject("consent.form")) return 5;
    w.shoot("consent");
    if (!w.click("consent.personalized")) return 6;
    if (!w.waitFor("the consent form closed", [&] { return w.find("consent.form") == nullptr; })) return 7;

    // The home screen.
    if (!w.waitForObject("home.selectFromLibrary")) return 10;
    w.shoot("home");

    // The file dialog, cancelled.
    if (!w.click("home.selectFromFiles")) return 15;
    QObject* files = w.find("home.documentPicker");
    QObject* dialog = files ? files->property("dialog").value<QObject*>() : nullptr;
    if (!dialog || !w.waitFor("the file dialog", [&] { return dialog->property("visible").toBool(); }))
        return 16;
    QMetaObject::invokeMethod(dialog, "reject");
    if (!w.waitFor("the file dialog closed", [&] { return !dialog->property("visible").toBool(); }))
        return 17;
    QObject* home = w.find("home.view");
    if (!home || home->property("screen").value<QObject*>()->property("showingDocumentPicker").toBool())
        return 18;

    // The library picker, its thumbnails, a pick.
    if (!w.click("home.selectFromLibrary")) return 20;
    if (!w.waitForObject("photoPicker.cell.0")) return 21;
    if (!w.waitFor("the thumbnails", [&] {
            QObject* thumbnail = w.find("photoPicker.thumbnail");
            return thumbnail && thumbnail->property("status").toInt() == 1;
        }))
        return 23;
    w.shoot("picker");
    if (!w.click("photoPicker.cell.0")) return 22;

    // The edit screen for the copy of the picked video.
    if (!w.waitForObject("edit.page")) return 30;
    QObject* page = w.find("edit.page");
    QObject* vm = page->property("vm").value<QObject*>();
    if (!w.waitFor("loading", [&] { return !vm->property("isConverting").toBool(); }, 60000)) return 31;
    Walk::step("edit screen for " + page->property("videoUrl").toString());

    // Save: the exported video reaches the library.
    const QString library = photos::PhotoLibrary::shared().folderPath();
    const int before = countFiles(library);
    if (!w.click("edit.save")) return 40;
    if (!w.waitFor("the share card", [&] { return vm->property("isShowShare").toBool(); }, 180000)) return 41;
    if (countFiles(library) != before + 1) return 42;
    Walk::step(QString("saved into the library (%1 videos)").arg(countFiles(library)));
    // What the save presented over the screen (an advertisement or the review prompt) is closed.
    QTest::qWait(1500);
    for (const char* close : {"ad.close", "review.notNow"})
        if (w.find(close)) w.click(close);

    // Back to the home screen, which empties the work folder.
    if (!w.click("nav.back")) return 50;
    if (!w.waitFor("the work folder emptied",
                   [&] { return countFiles(qv::VideoFileManager::videosDirectoryUrl()) == 0; }))
        return 51;
    Walk::step("home again, work folder empty");

    // Two saves now: the next activation shows the app-open advertisement loaded at the start.
    if (foundation::UserDefaults::standard().integerForKey("reviewCountKey") < 2) return 60;
    window->hide();
    QTest::qWait(300);
    window->show();
    window->requestActivate();
    if (!w.waitForObject("ad.view")) return 61;
    w.shoot("appopen");
    if (!w.click("ad.close")) return 62;
    if (!w.waitFor("the advertisement closed", [&] { return w.find("ad.view") == nullptr; })) return 63;
    Walk::step("app-open advertisement shown and closed");

    // The settings sheet and, from it, the feedback mail.
    if (!w.click("home.settings")) return 70;
    if (!w.waitForObject("settings.view")) return 71;
    w.shoot("settings");
    if (!w.click("settings.row.contact")) return 72;
    if (!w.waitForObject("mail.sheet")) return 73;
    w.shoot("mail");
    if (!w.click("mail.cancel")) return 74;
    if (!w.waitFor("the mail sheet closed", [&] { return w.find("mail.sheet") == nullptr; })) return 75;
    Walk::step("settings and the feedback mail shown");
    return 0;
}

// The GL driver that renders the window (Mesa's, under Xvfb) is unloaded when the X connection
// closes, before the leak checker looks at exit; the blocks it keeps in its own globals would then
// look leaked, allocated from a module that is gone. Kept loaded, its globals still hold them.
void keepGlDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (name.size() > 7 && name.ends_with("_dri.so"))
                static_cast<std::vector<std::string>*>(found)->push_back(name);
            return 0;
        },
        &drivers);
    for (const std::string& driver : drivers)
        dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Quorvelstrand");
    QGuiApplication::setOrganizationName("Quorvelstrand");

    QCommandLineParser parser;
    parser.addOption({"lang", "Language of the screens.", "code", "en"});
    parser.addOption({"shots", "Where the pictures go.", "folder"});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet("shots")) parser.showHelp(2);
    QDir().mkpath(parser.value("shots"));

    // One save has happened before, so that the walk's save is the second.
    foundation::UserDefaults::standard().setInteger(1, "reviewCountKey");

    QQmlApplicationEngine engine;
    QQuickWindow* window = qv::launch(engine, parser.value("lang"));
    if (!window) return 1;
    Walk w(window, parser.value("shots"), parser.value("lang"));
    QTimer::singleShot(0, &app, [&] {
        const int result = walk(w, window);
        keepGlDriversLoaded();
        QCoreApplication::exit(result);
    });
    return app.exec();
}

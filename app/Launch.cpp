#include "Launch.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QQuickStyle>
#include <QTranslator>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include "AppConfiguration.h"
#include "AppDelegate.h"
#include "ContentView.h"
#include "QuorvelstrandAppShell.h"
#include "ScenePhase.h"
#include "UiBridge.h"
#include "foundation/LocalizedStrings.h"

// The screens' QML modules are linked in statically; whoever launches gets them.
Q_IMPORT_QML_PLUGIN(Quorvelstrand_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_HudPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_VideoPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PhotosPlugin)

namespace qv {

void loadLanguage(QString language) {
    if (language.isEmpty()) language = QLocale::system().name().section('_', 0, 0);
    if (!foundation::loadLocalizedStrings(language)) {
        language = "en";
        foundation::loadLocalizedStrings(language);
    }
    auto* qtStrings = new QTranslator(QCoreApplication::instance());
    if (qtStrings->load("qtbase_" + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qtStrings);
    else
        delete qtStrings;
}

QQuickWindow* launch(QQmlApplicationEngine& engine, QString language) {
    loadLanguage(std::move(language));
    // The launch callback runs before any screen exists.
    AppDelegate().didFinishLaunching();
    QQuickStyle::setStyle("Basic");
    ui::UiBridge::setUpIconTheme();
    ui::UiBridge::instance()->setReviewPageUrl(QUrl(configurationValue("storePageUrl")));

    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl("qrc:/qml/ContentView.qml"));
    if (engine.rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return nullptr;

    // The root view's state lives as long as its window.
    auto* contentView = new ContentView(window);
    // The root view has come on screen with its window.
    contentView->handleAppear();

    auto* scenePhase = new ScenePhase(window);
    scenePhase->attachWindow(window);
    QObject::connect(scenePhase, &ScenePhase::phaseChanged, window,
                     [](ScenePhase::Phase phase) { QuorvelstrandApp::handleScenePhaseChange(phase); });
    // A bare X server leaves the window inactive until it asks.
    window->requestActivate();
    return window;
}

}  // namespace qv

#include "Launch.h"

#include <QQuickStyle>
#include <QUrl>

#include "AppConfiguration.h"
#include "AppDelegate.h"
#include "ContentView.h"
#include "QuorvelstrandAppShell.h"
#include "ScenePhase.h"
#include "UiBridge.h"

namespace qv {

QQuickWindow* launch(QQmlApplicationEngine& engine) {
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

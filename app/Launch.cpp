#include "Launch.h"

#include <QQuickStyle>
#include <QUrl>

#include "AppConfiguration.h"
#include "UiBridge.h"
#include "foundation/UserDefaults.h"

namespace qv {

QQuickWindow* launch(QQmlApplicationEngine& engine) {
    QQuickStyle::setStyle("Basic");
    foundation::UserDefaults::standard().registerDefaults({{"targetTypeIndexKey", 6}});
    ui::UiBridge::setUpIconTheme();
    ui::UiBridge::instance()->setReviewPageUrl(QUrl(configurationValue("storePageUrl")));

    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl("qrc:/qml/ContentView.qml"));
    if (engine.rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    // A bare X server leaves the window inactive until it asks.
    if (window) window->requestActivate();
    return window;
}

}  // namespace qv

// Application entry: the launch callback, then one window showing the root view.
//   quorvelstrand [--lang en|ja]
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include "AppConfiguration.h"
#include "UiBridge.h"
#include "foundation/LocalizedStrings.h"
#include "foundation/UserDefaults.h"

Q_IMPORT_QML_PLUGIN(Quorvelstrand_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_HudPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_VideoPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Quorvelstrand");
    QGuiApplication::setOrganizationName("Quorvelstrand");
    QQuickStyle::setStyle("Basic");

    QCommandLineParser parser;
    parser.addOption({"lang", "Language of the screens (en, ja); the system's by default.", "code"});
    parser.addHelpOption();
    parser.process(app);
    if (parser.isSet("lang")) foundation::loadLocalizedStrings(parser.value("lang"));

    foundation::UserDefaults::standard().registerDefaults({{"targetTypeIndexKey", 6}});
    ui::UiBridge::setUpIconTheme();
    ui::UiBridge::instance()->setReviewPageUrl(QUrl(qv::configurationValue("storePageUrl")));

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl("qrc:/qml/ContentView.qml"));
    if (engine.rootObjects().isEmpty()) return 1;
    // A bare X server leaves the window inactive until it asks.
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first())) window->requestActivate();
    return app.exec();
}

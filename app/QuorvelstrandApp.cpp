// Application entry: one window showing the root view.
//   quorvelstrand [--lang en|ja]
#include <QCommandLineParser>
#include <QGuiApplication>

#include "Launch.h"

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName("Quorvelstrand");
    QGuiApplication::setOrganizationName("Quorvelstrand");

    QCommandLineParser parser;
    parser.addOption({"lang", "Language of the screens (en, ja); the system's by default.", "code"});
    parser.addHelpOption();
    parser.process(app);

    QQmlApplicationEngine engine;
    if (!qv::launch(engine, parser.value("lang"))) return 1;
    return app.exec();
}

// Application entry: one window showing the root view.
//   quorvelstrand [--lang en|ja]
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>

#include "Launch.h"

namespace {

// An installed program reads its models and kernel text from the share folder beside it.
void useInstalledData() {
    const QString share = QCoreApplication::applicationDirPath() + "/../share/quorvelstrand";
    if (!QFileInfo::exists(share + "/models")) return;
    if (qEnvironmentVariableIsEmpty("QV_MODEL_DIR"))
        qputenv("QV_MODEL_DIR", QFileInfo(share + "/models").canonicalFilePath().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QV_RESOURCE_DIR"))
        qputenv("QV_RESOURCE_DIR", QFileInfo(share + "/resources").canonicalFilePath().toLocal8Bit());
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    useInstalledData();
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

// Quick Tests of the platform's screen-side components, offscreen, in the language that
// QV_TEST_LANGUAGE names (English by default), with Qt's own strings in that language too.
#include <QtQml/qqmlextensionplugin.h>

#include <QLibraryInfo>
#include <QLocale>
#include <QQmlEngine>
#include <QTranslator>
#include <QtQuickTest>

#include "TestSupport.h"
#include "UiBridge.h"
#include "foundation/LocalizedStrings.h"

// Links in the two QML plugins' modules statically, so QML imports of them resolve.
Q_IMPORT_QML_PLUGIN(Quorvelstrand_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Quorvelstrand_HudPlugin)

class Setup : public QObject {
    Q_OBJECT

  public slots:
    void applicationAvailable() {
        ui::UiBridge::setUpIconTheme();
        // An unset or empty QV_TEST_LANGUAGE means English.
        QString language = qEnvironmentVariable("QV_TEST_LANGUAGE");
        if (language.isEmpty()) language = "en";
        // Sets the default locale so that locale-dependent formatting follows the test language
        // too.
        QLocale::setDefault(QLocale(language));
        if (!foundation::loadLocalizedStrings(language))
            qFatal("no string table for %s", qPrintable(language));
        // Parented to the application, so it lives for the whole run.
        auto* qtStrings = new QTranslator(qApp);
        if (qtStrings->load("qtbase_" + language,
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qtStrings);
        } else if (language != "en") {
            qFatal("no Qt translations for %s", qPrintable(language));
        }
        // Built here because qmlEngineAvailable, called later for each engine, registers this
        // instance.
        support_ = new TestSupport(qApp);
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath("qrc:/");
        qmlRegisterSingletonInstance("QvTest", 1, 0, "TestSupport", support_);
        // QML cannot create AlertHolder itself; instances come from TestSupport.newAlertHolder.
        qmlRegisterUncreatableType<AlertHolder>("QvTest", 1, 0, "AlertHolder",
                                                "made by TestSupport");
    }

  private:
    TestSupport* support_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(platform_quick, Setup)

#include "QuickTestMain.moc"

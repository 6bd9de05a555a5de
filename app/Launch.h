// The application's start, shared by the program and the tools that drive its window: the launch
// callback, the shell's platform pieces, then the root view in one window.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace qv {

// Runs the launch, loads the root view into `engine` and returns its window (nullptr when the
// root view failed to load). `language` ("en", "ja") chooses the strings; empty: the system's.
// The application's strings and Qt's own (OK, Cancel) in `language`; empty: the system's, else
// English.
void loadLanguage(QString language);

QQuickWindow* launch(QQmlApplicationEngine& engine, QString language = {});

}  // namespace qv

// The consent form's answer, from QML to the consent store. Exposed as the singleton `Consent`.
// Main thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>

namespace ui {

class ConsentBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Consent)
    QML_SINGLETON

  public:
    using QObject::QObject;
    // Stores the user's answer; the form closes itself afterwards.
    Q_INVOKABLE void answer(bool personalizedAds);
};

}  // namespace ui

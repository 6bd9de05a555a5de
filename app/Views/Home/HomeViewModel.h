// The home screen's small observable object: whether the settings sheet is shown.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qv {

class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen.")
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)

public:
    using QObject::QObject;
    bool showSettings() const { return showSettings_; }
    void setShowSettings(bool value) {
        if (showSettings_ == value) return;
        showSettings_ = value;
        emit showSettingsChanged();
    }

signals:
    void showSettingsChanged();

private:
    bool showSettings_ = false;
};

}  // namespace qv

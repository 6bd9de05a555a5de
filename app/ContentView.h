// The root view's start-up: on its first appearance it runs the advertising consent flow and, from
// it, starts the advertising SDK once; the start's completion lets the app-open advertisement
// manager load. The screen itself (QML) calls handleAppear() when it first comes on screen.
// Main thread, except startMobileAdsOnMainQueue().
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "consent/Consent.h"
#include "ui/Application.h"

namespace qv {

class ContentView : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSetup READ hasSetup NOTIFY flagsChanged)
    Q_PROPERTY(bool isMobileAdsStartCalled READ isMobileAdsStartCalled NOTIFY flagsChanged)

  public:
    // What the flow calls; live() gives the real SDKs, tests replace single entries.
    struct Services {
        std::function<void(const consent::RequestParameters&, consent::Completion)>
            requestConsentInfoUpdate;
        std::function<bool()> canRequestAds;
        std::function<std::shared_ptr<ui::ViewController>()> topViewController;
        std::function<void(const std::shared_ptr<ui::ViewController>&, consent::Completion)>
            loadAndPresentConsentForm;
        std::function<void(const QStringList&)> setTestDeviceIdentifiers;
        std::function<void(std::function<void()> completion)> startMobileAds;
        // The start's completion: marks the app-open advertisement manager started and loads.
        std::function<void()> mobileAdsDidStart;
        // Runs a task later on the main queue; callable from any thread.
        std::function<void(std::function<void()>)> mainQueue;

        static Services live();
    };

    // Both flags false; the test-device identifiers from the configuration.
    explicit ContentView(QObject* parent = nullptr);
    ContentView(Services services, QStringList testDeviceIdentifiers, QObject* parent = nullptr);

    bool hasSetup() const { return hasSetup_; }
    bool isMobileAdsStartCalled() const { return isMobileAdsStartCalled_; }

    // The appear action: the consent flow, the first time only.
    Q_INVOKABLE void handleAppear();
    void requestConsent();
    // Asks for the advertising start on the main queue; any thread, any number of times.
    void startMobileAdsOnMainQueue();
    // The one-time advertising start.
    void startMobileAds();

  signals:
    void flagsChanged();

  private:
    void consentInfoUpdated(const std::optional<consent::Error>& error);
    void consentFormFinished(const std::optional<consent::Error>& error);

    Services services_;
    QStringList testDeviceIdentifiers_;
    bool hasSetup_ = false;
    bool isMobileAdsStartCalled_ = false;
};

}  // namespace qv

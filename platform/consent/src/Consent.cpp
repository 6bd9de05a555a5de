/*
 * Implements advertising consent locally. The user's answer lives in a UserDefaults file that is
 * reopened at each access. updatedStatus_ holds the outcome of the last completed update.
 * consentStatus prefers that outcome; before any update, it infers "obtained" from a stored
 * answer. The update and the form both copy the configuration at call time and act after the delay
 * on the main queue. The form decides from consentStatus, presents a controller named ConsentForm
 * and completes when a presentation observer sees that controller dismissed.
 */
#include "consent/Consent.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#include "foundation/Configured.h"
#include "foundation/MainQueue.h"
#include "foundation/UserDefaults.h"

namespace consent {

namespace {

constexpr const char* kAnswerKey = "consentAnswer";
constexpr const char* kPersonalized = "personalized";
constexpr const char* kNonPersonalized = "nonPersonalized";

// Negative or unparsable delays keep 200 ms; an unset QV_CONSENT_FILE leaves the store path empty,
// which selects the default file.
Configuration fromEnvironment() {
    Configuration c;
    c.failUpdates = qEnvironmentVariable("QV_CONSENT_FAIL_UPDATE") == "1";
    c.failForms = qEnvironmentVariable("QV_CONSENT_FAIL_FORM") == "1";
    bool ok = false;
    const int delayMs = qEnvironmentVariableIntValue("QV_CONSENT_DELAY_MS", &ok);
    if (ok && delayMs >= 0) c.delayMs = delayMs;
    c.storeFilePath = qEnvironmentVariable("QV_CONSENT_FILE");
    return c;
}

foundation::Configured<Configuration, fromEnvironment>& configured() {
    static foundation::Configured<Configuration, fromEnvironment> holder;
    return holder;
}

// The store is opened afresh at each use, so that a test may point it elsewhere at any time.
foundation::UserDefaults answerStore() {
    // The default is "Quorvelstrand/consent.ini" under the application's configuration location.
    QString path = configuration().storeFilePath;
    if (path.isEmpty()) {
        path = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
               "/Quorvelstrand/consent.ini";
    }
    return foundation::UserDefaults(path);
}

// Passes when no QCoreApplication exists, as in plain unit tests; like any Q_ASSERT, it checks
// nothing in release builds.
void assertMainThread() {
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
}

}  // namespace

void setConfiguration(const Configuration& configuration) { configured().set(configuration); }

Configuration configuration() { return configured().get(); }

ConsentInformation& ConsentInformation::shared() {
    static ConsentInformation information;
    return information;
}

void ConsentInformation::requestConsentInfoUpdate(const RequestParameters& parameters,
                                                  Completion completion) {
    assertMainThread();
    const Configuration c = configuration();
    foundation::dispatchAfterMain(
        c.delayMs / 1000.0, [this, parameters, c, completion = std::move(completion)] {
            if (c.failUpdates) {
                // The status known before stays, as it does when the service cannot be reached.
                if (completion)
                    completion(
                        Error{kErrorUpdateFailed, "The consent information could not be updated."});
                return;
            }
            // Under-age wins over a stored answer: the status is notRequired even if an answer was
            // recorded earlier.
            if (parameters.tagForUnderAgeOfConsent) {
                updatedStatus_ = ConsentStatus::notRequired;
            } else {
                // A stored answer of either kind gives obtained; no stored answer gives required,
                // which makes the form show.
                updatedStatus_ = storedAnswer() ? ConsentStatus::obtained : ConsentStatus::required;
            }
            if (completion) completion(std::nullopt);
        });
}

ConsentStatus ConsentInformation::consentStatus() const {
    // Before any update, a stored answer from an earlier run still gives obtained, so ads may be
    // requested at launch; with no stored answer the status is unknown.
    if (updatedStatus_ != ConsentStatus::unknown) return updatedStatus_;
    return storedAnswer() ? ConsentStatus::obtained : ConsentStatus::unknown;
}

bool ConsentInformation::canRequestAds() const {
    const ConsentStatus status = consentStatus();
    return status == ConsentStatus::obtained || status == ConsentStatus::notRequired;
}

std::optional<Answer> ConsentInformation::storedAnswer() const {
    // Any stored value other than the two known strings counts as no answer.
    const QString answer = answerStore().stringForKey(kAnswerKey);
    if (answer == kPersonalized) return Answer::personalizedAds;
    if (answer == kNonPersonalized) return Answer::nonPersonalizedAds;
    return std::nullopt;
}

void ConsentInformation::recordAnswer(Answer answer) {
    assertMainThread();
    auto store = answerStore();
    store.setString(answer == Answer::personalizedAds ? kPersonalized : kNonPersonalized,
                    kAnswerKey);
    store.synchronize();
    // An under-age user stays unasked; anyone else has now answered.
    if (updatedStatus_ != ConsentStatus::notRequired) updatedStatus_ = ConsentStatus::obtained;
}

void ConsentInformation::reset() {
    assertMainThread();
    auto store = answerStore();
    store.removeObject(kAnswerKey);
    store.synchronize();
    // After a reset, the status is unknown until the next update completes, and a form request
    // then fails with kErrorNotUpdated.
    updatedStatus_ = ConsentStatus::unknown;
}

void ConsentForm::loadAndPresentIfRequired(const std::shared_ptr<ui::ViewController>& from,
                                           Completion completion) {
    assertMainThread();
    const Configuration c = configuration();
    // All paths complete through finish, so the null check on the completion lives in one place;
    // the observer keeps its own copy.
    auto finish = [completion = std::move(completion)](std::optional<Error> error) {
        if (completion) completion(std::move(error));
    };
    foundation::dispatchAfterMain(
        c.delayMs / 1000.0, [weakFrom = std::weak_ptr(from), c, finish = std::move(finish)] {
            // The status is read when the delayed block runs, not at call time, so an update that
            // completes during the delay is taken into account.
            const ConsentStatus status = ConsentInformation::shared().consentStatus();
            if (status == ConsentStatus::unknown) {
                finish(Error{kErrorNotUpdated,
                             "The consent information must be updated before the form is loaded."});
                return;
            }
            if (status != ConsentStatus::required) {
                finish(std::nullopt);
                return;
            }
            if (c.failForms) {
                finish(Error{kErrorFormUnavailable, "The consent form could not be loaded."});
                return;
            }
            // The presenter is held only weakly during the delay; if it was released, presenting
            // fails below with kErrorCannotPresent.
            const auto presenter = weakFrom.lock();
            auto form = std::make_shared<ui::ViewController>();
            form->name = ConsentForm::kControllerName;
            // The observer is registered first: a screen may answer while the presentation is told.
            auto token = std::make_shared<int>(0);
            *token = ui::addPresentationObserver(
                [token, shown = std::weak_ptr(form), finish](
                    const std::shared_ptr<ui::ViewController>& vc, bool presented) {
                    // A token of zero means the observer was already removed, either here or on
                    // the failure path, so a repeated dismissal notice finishes nothing twice.
                    if (presented || vc != shown.lock() || *token == 0) return;
                    ui::removePresentationObserver(std::exchange(*token, 0));
                    // Queued: the dismissal finishes its own bookkeeping before the app goes on.
                    foundation::dispatchAsyncMain([finish] { finish(std::nullopt); });
                });
            // On failure, the observer is removed and its token zeroed before finishing, so it can
            // never call finish a second time later.
            if (!presenter || !ui::present(*presenter, form)) {
                ui::removePresentationObserver(std::exchange(*token, 0));
                finish(Error{kErrorCannotPresent,
                             "The consent form cannot be shown: the view controller is gone or "
                             "already presenting."});
            }
        });
}

}  // namespace consent

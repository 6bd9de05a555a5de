// Advertising consent, implemented locally. An update decides whether the user must be asked; the
// consent form (a controller named "ConsentForm" that the screens show as a dialog) asks once and
// stores the answer, so later runs may request ads at once. Completions run on the main thread
// after a short delay. Main thread, except configuration().
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "ui/Application.h"

namespace consent {

struct Error {
    int code = 0;
    QString localizedDescription;
};

inline constexpr int kErrorUpdateFailed = 1;
inline constexpr int kErrorFormUnavailable = 2;
inline constexpr int kErrorCannotPresent = 3;
inline constexpr int kErrorNotUpdated = 4;

using Completion = std::function<void(std::optional<Error> error)>;

struct RequestParameters {
    // Users under the age of consent are never asked; they get limited advertising only.
    bool tagForUnderAgeOfConsent = false;
};

enum class ConsentStatus { unknown, required, notRequired, obtained };

// The user's answer in the form.
enum class Answer { personalizedAds, nonPersonalizedAds };

class ConsentInformation {
  public:
    static ConsentInformation& shared();

    void requestConsentInfoUpdate(const RequestParameters& parameters, Completion completion);
    // True once the user has answered (in this run or an earlier one), or when no answer is
    // needed; false while an answer is required or nothing is known yet.
    bool canRequestAds() const;
    ConsentStatus consentStatus() const;
    std::optional<Answer> storedAnswer() const;

    // The form's buttons. Main thread.
    void recordAnswer(Answer answer);
    // Forgets the stored answer and the last update.
    void reset();

  private:
    ConsentInformation() = default;
    ConsentStatus updatedStatus_ = ConsentStatus::unknown;
};

class ConsentForm {
  public:
    inline static const std::string kControllerName = "ConsentForm";

    // When the last update found an answer required, presents the form from `from` and completes
    // (without an error) once it is dismissed, answered or not; otherwise completes at once
    // without showing anything. Errors: the form failed to load (configuration), `from` is gone
    // or already presents, or no update has completed.
    static void loadAndPresentIfRequired(const std::shared_ptr<ui::ViewController>& from,
                                         Completion completion);
};

// Chosen by tests (and read once from the environment: QV_CONSENT_FAIL_UPDATE=1,
// QV_CONSENT_FAIL_FORM=1, QV_CONSENT_DELAY_MS, QV_CONSENT_FILE = the answer's store).
struct Configuration {
    int delayMs = 200;
    bool failUpdates = false;
    bool failForms = false;
    // Empty: "consent.ini" in the application's configuration folder.
    QString storeFilePath;
};
void setConfiguration(const Configuration& configuration);
Configuration configuration();

}  // namespace consent

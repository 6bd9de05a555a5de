/*
 * Tests the consent flow: the info update, then the form that asks for an answer, the stored
 * answer and the error codes. The fixture gives every test a 5 ms delay and its own store file in
 * a temporary folder. It also resets the shared ConsentInformation before and after each test and
 * gives it a fresh root view controller to present from. Outcome records how many times a
 * completion ran, the last error and whether it ran on the application's thread. The form needs an
 * update first: without one it fails with kErrorNotUpdated.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include "EventLoopWait.h"
#include "consent/Consent.h"
#include "foundation/UserDefaults.h"

using consent::ConsentForm;
using consent::ConsentInformation;
using consent::ConsentStatus;

namespace {

// The result of one completion, and where it ran.
struct Outcome {
    // Tests check that this stays 0 while the call runs and is exactly 1 afterwards, so a second
    // completion would show up here.
    int calls = 0;
    std::optional<consent::Error> error;
    bool onMainThread = false;

    // The lambda captures this, so the Outcome has to outlive any completion still pending; each
    // test keeps it on the stack until its wait returns.
    consent::Completion completion() {
        return [this](std::optional<consent::Error> e) {
            ++calls;
            error = std::move(e);
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        };
    }
    // Returns false if no completion arrived within 5000 ms, which callers turn into a failed
    // assertion.
    bool wait() {
        return qvtest::waitUntil([this] { return calls > 0; }, 5000);
    }
};

class Consent : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        configure({});
        ConsentInformation::shared().reset();
        root_ = std::make_shared<ui::ViewController>();
        root_->name = "ContentView";
    }
    void TearDown() override {
        // An ASSERT that fails partway can leave a form or sheet on screen; dismissing it here
        // keeps it from reaching the next test.
        if (root_->presented) ui::dismiss(*root_->presented);
        ConsentInformation::shared().reset();
        // Goes back to the default configuration, which no longer points at dir_'s store file;
        // dir_ is deleted along with the fixture.
        consent::setConfiguration({});
    }

    void configure(consent::Configuration c) {
        // These two fields are overwritten for every caller, while other fields such as the fail
        // flags are kept as given.
        c.delayMs = 5;
        c.storeFilePath = dir_.filePath("consent.ini");
        consent::setConfiguration(c);
    }
    void update(bool underAge = false) {
        Outcome outcome;
        // The braces fill the request's first field with underAge.
        ConsentInformation::shared().requestConsentInfoUpdate({underAge}, outcome.completion());
        ASSERT_TRUE(outcome.wait());
        // gtest evaluates the streamed message only when the assertion fails, that is only when
        // error holds a value, so the dereference is reached only then.
        ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription.toStdString();
    }
    // Presents the form and waits until it is on screen (or the completion came instead).
    void presentForm(Outcome& outcome) {
        ConsentForm::loadAndPresentIfRequired(root_, outcome.completion());
        // The wait's result is ignored: callers check root_->presented or wait on the outcome
        // themselves, so a form that completes without showing still returns here.
        qvtest::waitUntil([&] { return root_->presented || outcome.calls > 0; }, 5000);
    }

    QTemporaryDir dir_;
    std::shared_ptr<ui::ViewController> root_;
};

TEST_F(Consent, AnAnswerIsAskedOnceAndStoredForLaterRuns) {
    auto& info = ConsentInformation::shared();
    // With no update and no stored answer, ads are not allowed yet.
    EXPECT_FALSE(info.canRequestAds());
    update();
    EXPECT_EQ(info.consentStatus(), ConsentStatus::required);
    EXPECT_FALSE(info.canRequestAds());

    Outcome form;
    presentForm(form);
    ASSERT_TRUE(root_->presented);
    EXPECT_EQ(root_->presented->name, "ConsentForm");
    EXPECT_EQ(form.calls, 0) << "the form completes only when it is closed";

    // The answer is recorded before the dismiss, so the completion that the dismiss triggers finds
    // it in place.
    info.recordAnswer(consent::Answer::nonPersonalizedAds);
    ui::dismiss(*root_->presented);
    ASSERT_TRUE(form.wait());
    EXPECT_FALSE(form.error);
    EXPECT_TRUE(form.onMainThread);
    EXPECT_TRUE(info.canRequestAds());
    EXPECT_EQ(info.storedAnswer(), consent::Answer::nonPersonalizedAds);

    // The answer is in the store file, where another run finds it.
    foundation::UserDefaults store(dir_.filePath("consent.ini"));
    // Only checks that something was written under the key; the stored format is not checked.
    EXPECT_FALSE(store.stringForKey("consentAnswer").isEmpty());

    // A later run: ads may be requested before its update, and the form is not shown again.
    ConsentInformation::shared().recordAnswer(consent::Answer::personalizedAds);
    EXPECT_TRUE(info.canRequestAds());
    update();
    EXPECT_EQ(info.consentStatus(), ConsentStatus::obtained);
    Outcome again;
    presentForm(again);
    // Once the status is obtained, the completion arrives without anything being presented.
    ASSERT_TRUE(again.wait());
    EXPECT_FALSE(again.error);
    EXPECT_FALSE(root_->presented);
    EXPECT_EQ(info.storedAnswer(), consent::Answer::personalizedAds);
}

TEST_F(Consent, AFormClosedWithoutAnAnswerLeavesAdsNotAllowed) {
    update();
    Outcome form;
    presentForm(form);
    ASSERT_TRUE(root_->presented);
    ui::dismiss(*root_->presented);
    ASSERT_TRUE(form.wait());
    EXPECT_FALSE(form.error);
    EXPECT_FALSE(ConsentInformation::shared().canRequestAds());
    // Dismissing without recordAnswer leaves the status at required, so the form would be asked
    // for again.
    EXPECT_EQ(ConsentInformation::shared().consentStatus(), ConsentStatus::required);
}

TEST_F(Consent, UsersUnderTheAgeOfConsentAreNeverAsked) {
    // An under-age request gives notRequired, ads are allowed at once, and the form completes
    // without error or presentation.
    update(/*underAge=*/true);
    EXPECT_EQ(ConsentInformation::shared().consentStatus(), ConsentStatus::notRequired);
    EXPECT_TRUE(ConsentInformation::shared().canRequestAds());
    Outcome form;
    presentForm(form);
    ASSERT_TRUE(form.wait());
    EXPECT_FALSE(form.error);
    EXPECT_FALSE(root_->presented);
}

TEST_F(Consent, CompletionsComeLaterOnTheMainThreadNeverDuringTheCall) {
    Outcome outcome;
    ConsentInformation::shared().requestConsentInfoUpdate({}, outcome.completion());
    // Zero right after the call shows that the completion never runs inside
    // requestConsentInfoUpdate itself.
    EXPECT_EQ(outcome.calls, 0);
    ASSERT_TRUE(outcome.wait());
    EXPECT_TRUE(outcome.onMainThread);
    // Running 30 ms, six times the configured delay, gives a duplicate completion time to arrive.
    qvtest::runFor(30);
    EXPECT_EQ(outcome.calls, 1);
}

// Every failure the flow must survive, each with the error it gives.
TEST_F(Consent, FailuresComeBackAsErrors) {
    struct Case {
        const char* name;
        bool failUpdates;
        bool failForms;
        bool updateFirst;
        bool presenterBusy;
        bool presenterGone;
        // updateError 0 means the update is expected to succeed; formError is never 0 because
        // every row expects the form to fail.
        int updateError;  // 0: none
        int formError;
    };
    const Case cases[] = {
        {"update fails", true, false, false, false, false, consent::kErrorUpdateFailed,
         consent::kErrorNotUpdated},
        {"form fails to load", false, true, true, false, false, 0, consent::kErrorFormUnavailable},
        {"presenter already presents", false, false, true, true, false, 0,
         consent::kErrorCannotPresent},
        {"presenter gone", false, false, true, false, true, 0, consent::kErrorCannotPresent},
        {"form before any update", false, false, false, false, false, 0, consent::kErrorNotUpdated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so each one resets the shared state and sets its own fail
        // flags.
        ConsentInformation::shared().reset();
        consent::Configuration configuration;
        configuration.failUpdates = c.failUpdates;
        configuration.failForms = c.failForms;
        configure(configuration);

        // The "update fails" row runs the update to check its error code, and its form then still
        // gets kErrorNotUpdated. The "form before any update" row skips the update altogether.
        if (c.failUpdates || c.updateFirst) {
            Outcome updated;
            ConsentInformation::shared().requestConsentInfoUpdate({}, updated.completion());
            ASSERT_TRUE(updated.wait());
            ASSERT_EQ(updated.error.has_value(), c.updateError != 0);
            if (updated.error) {
                EXPECT_EQ(updated.error->code, c.updateError);
                EXPECT_FALSE(updated.error->localizedDescription.isEmpty());
            }
        }
        auto sheet = std::make_shared<ui::ViewController>();
        if (c.presenterBusy) {
            // With the root already presenting the sheet, the form has nowhere to go and fails
            // with kErrorCannotPresent.
            ASSERT_TRUE(ui::present(*root_, sheet));
        }
        std::shared_ptr<ui::ViewController> from = root_;
        if (c.presenterGone) from = std::make_shared<ui::ViewController>();

        Outcome form;
        ConsentForm::loadAndPresentIfRequired(from, form.completion());
        // For the presenterGone row this drops the only owner of the separate controller, so the
        // load finds it gone. For the other rows root_ still holds the controller.
        from.reset();  // only the root stays: a separate presenter goes away before the load
        ASSERT_TRUE(form.wait());
        ASSERT_TRUE(form.error);
        EXPECT_EQ(form.error->code, c.formError);
        EXPECT_FALSE(ConsentInformation::shared().canRequestAds());
        // Only the busy row leaves something presented, and it is the sheet, not a form.
        EXPECT_EQ(root_->presented, c.presenterBusy ? sheet : nullptr);
        if (root_->presented) ui::dismiss(*root_->presented);
    }
}

}  // namespace

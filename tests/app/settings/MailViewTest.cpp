// The feedback mail: what the composer opens with, how its outcome comes back through the two
// bindings, and the mailto link that hands it to the desktop.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "AppConfiguration.h"
#include "MailView.h"
#include "UrlCapture.h"
#include "foundation/LocalizedStrings.h"

namespace {

using qv::MailView;
using ui::MailComposeError;
using ui::MailComposeResult;

// The two bindings over plain fields, recording each write in order.
struct Owner {
    // Starts true, as if the sheet were already shown; a finished composer sets it to false.
    bool isShowing = true;
    // Stays empty until the composer reports; it then holds a MailComposeResult or a
    // MailComposeError, which the get_if checks below tell apart.
    std::optional<MailView::Result> result;
    // Records both which bindings were written and in what order.
    std::vector<std::string> writes;

    // The lambdas capture this, so the Owner must outlive the view and anything that keeps its
    // bindings.
    MailView view() {
        return MailView({[this] { return isShowing; },
                         [this](bool value) {
                             isShowing = value;
                             writes.push_back(value ? "isShowing=true" : "isShowing=false");
                         }},
                        {[this] { return result; },
                         [this](std::optional<MailView::Result> value) {
                             result = std::move(value);
                             writes.push_back("result");
                         }});
    }
    // The composer as the sheet opens it; the owner keeps its coordinator, as the view does.
    std::unique_ptr<ui::MailComposer> open() {
        // The view is only a local; the coordinator is kept in the owner, and the composer is
        // built against it.
        const MailView mailView = view();
        coordinator = mailView.makeCoordinator();
        return mailView.makeUIViewController(coordinator);
    }
    // CoordinatorGoneMeansNobodyIsTold resets this pointer and then expects no writes, so the
    // other tests depend on it staying set while the composer is in use.
    std::shared_ptr<MailView::Coordinator> coordinator;
};

class MailViewTest : public ::testing::Test {
  protected:
    // A fixed device makes the mail body predictable: two empty lines, then atelier-7 and 12.4.
    void SetUp() override { ui::Device::setCurrentForTesting(ui::DeviceInfo{"atelier-7", "12.4"}); }
    void TearDown() override {
        // Restores the real device and English, because tests here switch to Japanese.
        ui::Device::setCurrentForTesting(std::nullopt);
        foundation::loadLocalizedStrings("en");
    }
};

TEST_F(MailViewTest, ComposerOpensAddressedWithSubjectAndDeviceBody) {
    // The recipient and the fixed subject words stay the same in both languages; only the
    // looked-up application name may change.
    for (const char* language : {"en", "ja"}) {
        ASSERT_TRUE(foundation::loadLocalizedStrings(language)) << language;
        Owner owner;
        const auto composer = owner.open();

        ASSERT_EQ(composer->toRecipients().size(), 1) << language;
        EXPECT_EQ(composer->toRecipients().front(), "support@quorvelstrand.example");
        EXPECT_EQ(composer->toRecipients().front(), qv::configurationValue("supportMailAddress"));
        // One blank between the fixed words and the application's name, which is looked up.
        const QString appName = foundation::localizedString("AppName");
        // Guards against a missing translation, which would come back as the key itself.
        EXPECT_NE(appName, "AppName");
        EXPECT_EQ(composer->subject(), "Inquiry About " + appName) << language;
        // Two empty lines, the device's name, its system version and nothing after.
        EXPECT_EQ(composer->body(), "\n\natelier-7\n12.4");
        // Splitting on newlines shows that no trailing line follows the version.
        EXPECT_EQ(composer->body().split('\n'), QStringList({"", "", "atelier-7", "12.4"}));
        EXPECT_TRUE(owner.writes.empty()) << "opening writes nothing back";
    }
}

TEST_F(MailViewTest, BodyTakesTheRealDeviceWhenNoneIsSet) {
    // With the override cleared, Device::current reports the machine running the test, so only the
    // layout of body is checked, not its values.
    ui::Device::setCurrentForTesting(std::nullopt);
    const ui::DeviceInfo device = ui::Device::current();
    EXPECT_FALSE(device.name.isEmpty());
    EXPECT_EQ(MailView::body(device), "\n\n" + device.name + "\n" + device.systemVersion);
}

TEST_F(MailViewTest, OutcomeIsStoredBeforeTheSheetCloses) {
    struct Case {
        const char* tag;
        MailComposeResult result;
        std::optional<MailComposeError> error;
        // Expected: the success's result, or the failure's message.
        std::optional<MailComposeResult> success;
        QString failure;
    };
    // Each row pairs what the composer reports with what should be stored; exactly one of success
    // and failure is expected per row.
    const Case cases[] = {
        {"cancelled", MailComposeResult::cancelled, std::nullopt, MailComposeResult::cancelled, {}},
        {"saved", MailComposeResult::saved, std::nullopt, MailComposeResult::saved, {}},
        {"sent", MailComposeResult::sent, std::nullopt, MailComposeResult::sent, {}},
        {"failed without error",
         MailComposeResult::failed,
         std::nullopt,
         MailComposeResult::failed,
         {}},
        // An error wins over the result it came with.
        {"error", MailComposeResult::failed, MailComposeError{"disk full"}, std::nullopt,
         "disk full"},
        {"error with sent", MailComposeResult::sent, MailComposeError{"refused"}, std::nullopt,
         "refused"},
    };
    for (const Case& c : cases) {
        Owner owner;
        auto composer = owner.open();
        // The result and the optional error arrive together; an error is stored in place of the
        // result, for example sent with refused stores the message refused.
        composer->finish(c.result, c.error);

        ASSERT_TRUE(owner.result.has_value()) << c.tag;
        if (c.success) {
            // get_if yields null when the variant holds the other alternative, so the ASSERT
            // catches a success stored as a failure or the reverse.
            const auto* stored = std::get_if<MailComposeResult>(&*owner.result);
            ASSERT_NE(stored, nullptr) << c.tag;
            EXPECT_EQ(*stored, *c.success) << c.tag;
        } else {
            const auto* stored = std::get_if<MailComposeError>(&*owner.result);
            ASSERT_NE(stored, nullptr) << c.tag;
            EXPECT_EQ(stored->message, c.failure) << c.tag;
        }
        EXPECT_FALSE(owner.isShowing) << c.tag;
        // The result is written before isShowing turns false, so whoever reacts to the sheet
        // closing already sees the outcome.
        EXPECT_EQ(owner.writes, (std::vector<std::string>{"result", "isShowing=false"})) << c.tag;
    }
}

TEST_F(MailViewTest, ComposerFinishesOnceWhateverIsTapped) {
    UrlCapture capture({"mailto"});
    Owner owner;
    auto composer = owner.open();
    // Only the first action counts; the later send and cancel are ignored once the composer has
    // finished.
    composer->cancel();
    composer->send();
    composer->cancel();
    EXPECT_TRUE(capture.opened.isEmpty()) << "a cancelled mail is never handed over";
    // There is exactly one pair of writes despite three taps.
    EXPECT_EQ(owner.writes, (std::vector<std::string>{"result", "isShowing=false"}));
    ASSERT_TRUE(owner.result);
    EXPECT_EQ(std::get<MailComposeResult>(*owner.result), MailComposeResult::cancelled);
    EXPECT_TRUE(composer->finished());
}

TEST_F(MailViewTest, SendHandsTheMailtoLinkToTheDesktopOrFails) {
    // With a mail handler the link arrives exactly once and the outcome is "sent".
    {
        // The capture accepts mailto links, so handing the mail over succeeds.
        UrlCapture capture({"mailto"});
        Owner owner;
        auto composer = owner.open();
        composer->send();
        // A second send after finishing opens nothing more.
        composer->send();
        ASSERT_EQ(capture.opened.size(), 1);
        // Spaces become %20 and each newline of the body becomes CRLF, %0D%0A; the subject ends
        // with the English application name.
        EXPECT_EQ(capture.opened.front(),
                  "mailto:support@quorvelstrand.example?subject=Inquiry%20About%20Quorvelstrand"
                  "&body=%0D%0A%0D%0Aatelier-7%0D%0A12.4");
        ASSERT_TRUE(owner.result);
        EXPECT_EQ(std::get<MailComposeResult>(*owner.result), MailComposeResult::sent);
        EXPECT_FALSE(owner.isShowing);
    }
    // The offscreen desktop opens nothing: a failure carrying an error, and the sheet closes.
    {
        Owner owner;
        auto composer = owner.open();
        composer->send();
        ASSERT_TRUE(owner.result);
        const auto* error = std::get_if<MailComposeError>(&*owner.result);
        ASSERT_NE(error, nullptr);
        // The error carries a message, not just a failed case.
        EXPECT_FALSE(error->message.isEmpty());
        EXPECT_FALSE(owner.isShowing);
    }
}

TEST_F(MailViewTest, CoordinatorGoneMeansNobodyIsTold) {
    Owner owner;
    auto composer = owner.open();
    // The coordinator is dropped before any button is used.
    owner.coordinator.reset();
    composer->cancel();
    EXPECT_TRUE(owner.writes.empty());
    // The composer still marks itself finished even though nobody was told.
    EXPECT_TRUE(composer->finished());
}

TEST(MailtoUrl, EveryValueIsPercentEncodedWithCrlfBreaks) {
    struct Case {
        QStringList to;
        const char* subject;
        const char* body;
        const char* expected;
    };
    // The rows cover a plain mail, reserved characters, non-ASCII text with a CRLF already in it,
    // and several recipients with an empty subject and body.
    const Case cases[] = {
        {{"help@example.org"},
         "Inquiry About Quorvelstrand",
         "\n\nvm\n12",
         "mailto:help@example.org?subject=Inquiry%20About%20Quorvelstrand"
         "&body=%0D%0A%0D%0Avm%0D%0A12"},
        // Characters that would split the query or read as a space.
        {{"a+b@example.org"},
         "A+B & C=D?",
         "50% #1",
         "mailto:a%2Bb@example.org?subject=A%2BB%20%26%20C%3DD%3F&body=50%25%20%231"},
        // CRLF already in the text is kept as one break.
        {{"x@example.org"},
         "\xe5\x95\x8f\xe3\x81\x84\xe5\x90\x88\xe3\x82\x8f\xe3\x81\x9b",
         "one\r\ntwo",
         "mailto:x@example.org?subject=%E5%95%8F%E3%81%84%E5%90%88%E3%82%8F%E3%81%9B"
         "&body=one%0D%0Atwo"},
        {{"x@example.org", "y@example.org"}, "", "", "mailto:x@example.org,y@example.org"},
    };
    // With two recipients the addresses are joined by a comma, and an empty subject and body leave
    // out the query entirely.
    for (const Case& c : cases) {
        // Every value, the address included, is percent-encoded: + becomes %2B so it is not read
        // as a space, &, = and ? become %26, %3D and %3F so they cannot split the query, and % and
        // # become %25 and %23.
        const QUrl url =
            ui::mailtoUrl(c.to, QString::fromUtf8(c.subject), QString::fromUtf8(c.body));
        EXPECT_TRUE(url.isValid()) << c.expected;
        // FullyEncoded yields the percent-encoded text, so a non-ASCII subject is compared byte by
        // byte in its UTF-8 escapes.
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString(c.expected));
    }
}

}  // namespace

import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Platform
import QvTest

Item {
    id: root
    width: 390
    height: 844

    PresentationHost { id: host; anchors.fill: parent }

    TestCase {
        name: "ConsentForm"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000, "the window is key and active")
        }

        function init() {
            TestSupport.resetConsent()
            TestSupport.updateConsent()
            tryCompare(TestSupport, "consentUpdates", 1)
        }

        function cleanup() {
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function showForm() {
            TestSupport.presentConsentFormIfRequired()
            tryVerify(() => host.openPopups.length === 1)
            const form = host.openPopups[0]
            compare(form.objectName, "consent.form")
            tryCompare(form, "opened", true)
            return form
        }

        function test_formAsksInTheUsersLanguage() {
            verify(!TestSupport.canRequestAds())
            const form = showForm()
            compare(Ui.topViewControllerName(), "ConsentForm")
            compare(TestSupport.consentFormCompletions, 0)
            const texts = {
                "consent.title": "ConsentTitle",
                "consent.personalized": "ConsentPersonalized",
                "consent.nonPersonalized": "ConsentNonPersonalized"
            }
            for (const name in texts) {
                const item = findChild(form.contentItem, name)
                verify(item, name)
                compare(item.text, Ui.localized(texts[name]))
                verify(item.text !== texts[name], "a translation exists for " + texts[name])
            }
            const message = findChild(form.contentItem, "consent.message").text
            verify(message.indexOf(Ui.localized("AppName")) >= 0, message)
            verify(message.indexOf("%1") < 0, message)
            if (TestSupport.language === "ja")
                verify(/[\u3040-\u30ff\u4e00-\u9fff]/.test(message), message)
            // Nothing but an answer closes it.
            keyClick(Qt.Key_Escape)
            mouseClick(root, 5, 5)
            wait(50)
            verify(form.opened)
            TestSupport.screenshot(root, "consent")
        }

        function test_eitherAnswerIsStoredAndClosesTheForm_data() {
            return [
                {tag: "personalised", button: "consent.personalized", stored: "personalized"},
                {tag: "non-personalised", button: "consent.nonPersonalized", stored: "nonPersonalized"}
            ]
        }

        function test_eitherAnswerIsStoredAndClosesTheForm(data) {
            const form = showForm()
            mouseClick(findChild(form.contentItem, data.button))
            tryCompare(host, "openPopups", [])
            tryCompare(TestSupport, "consentFormCompletions", 1)
            compare(TestSupport.consentFormError, "")
            compare(TestSupport.storedConsentAnswer(), data.stored)
            verify(TestSupport.canRequestAds())
            compare(Ui.topViewControllerName(), "ContentView")

            // Answered once: the next run's form is not required and nothing is shown.
            TestSupport.updateConsent()
            tryCompare(TestSupport, "consentUpdates", 2)
            TestSupport.presentConsentFormIfRequired()
            tryCompare(TestSupport, "consentFormCompletions", 2)
            compare(TestSupport.consentFormError, "")
            wait(50)
            compare(host.openPopups.length, 0)
        }
    }
}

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
        name: "ReviewPrompt"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
            Ui.reviewPageUrl = "https://example.com/app/review"
        }

        function init() { TestSupport.resetCaptures() }

        function cleanup() {
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
        }

        function openPrompt() {
            TestSupport.requestReview()
            tryVerify(() => host.openPopups.length === 1)
            const prompt = host.openPopups[0]
            compare(prompt.objectName, "review.prompt")
            tryCompare(prompt, "opened", true)
            // A system prompt: the presented chain is untouched.
            compare(Ui.topViewControllerName(), "ContentView")
            return prompt
        }

        function test_submitAfterAStarOpensTheReviewPage() {
            const prompt = openPrompt()
            const submit = findChild(prompt.contentItem, "review.submit")
            verify(!submit.enabled)
            mouseClick(findChild(prompt.contentItem, "review.star.4"))
            compare(prompt.rating, 4)
            verify(submit.enabled)
            TestSupport.screenshot(root, "review")
            mouseClick(submit)
            tryCompare(host, "openPopups", [])
            compare(TestSupport.openedUrls, ["https://example.com/app/review"])
        }

        function test_notNowClosesWithoutOpeningAnything() {
            const prompt = openPrompt()
            mouseClick(findChild(prompt.contentItem, "review.notNow"))
            tryCompare(host, "openPopups", [])
            compare(TestSupport.openedUrls, [])
        }

        function test_theCardLeavesTheScreenBelowUsable() {
            const prompt = openPrompt()
            verify(!prompt.modal)
            verify(prompt.y + prompt.height < root.height / 2)
        }

        function test_newTextsExistInTheLanguage_data() {
            const english = {
                "ShareOpen": "Open", "ShareShowInFolder": "Show in Folder", "ShareCopy": "Copy",
                "ShareCopyPath": "Copy Path", "ShareEmail": "E-mail", "ShareOpenLink": "Open Link",
                "TestAd": "Test Ad", "TestAdMessage": "This is a test advertisement.", "Close": "Close",
                "ReviewPromptTitle": "Enjoying %1?", "ReviewPromptMessage": "Tap a star to rate it.",
                "NotNow": "Not Now", "Submit": "Submit"
            }
            return Object.keys(english).map(k => ({tag: k, key: k, english: english[k]}))
        }

        function test_newTextsExistInTheLanguage(data) {
            const text = Ui.localized(data.key)
            if (TestSupport.language === "en")
                compare(text, data.english)
            else
                verify(text.length > 0 && text !== data.key && text !== data.english, data.key + " → " + text)
        }
    }
}

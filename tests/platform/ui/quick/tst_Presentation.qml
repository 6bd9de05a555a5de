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

    PresentedPopup { id: settings; presentationName: "SettingsView"; width: 300; height: 400 }
    PresentedPopup { id: mail; presentationName: "MailView"; width: 200; height: 200 }

    TestCase {
        name: "Presentation"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000, "the window is key and active")
        }

        function init() { TestSupport.resetCaptures() }

        function cleanup() {
            mail.close()
            settings.close()
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function test_popupsFollowThePresentedChain() {
            settings.open()
            compare(Ui.topViewControllerName(), "SettingsView")
            mail.open()
            compare(Ui.topViewControllerName(), "MailView")
            // Closing the sheet dismisses what it presents too, and that popup closes with it.
            settings.close()
            compare(Ui.topViewControllerName(), "ContentView")
            tryCompare(mail, "visible", false)
        }

        function test_destroyedPopupLeavesTheChain() {
            const popup = Qt.createQmlObject(
                'import Quorvelstrand.Platform; PresentedPopup { presentationName: "Picker" }', root)
            popup.open()
            compare(Ui.topViewControllerName(), "Picker")
            popup.destroy()
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function test_interstitialShowsFullScreenAndItsCloseReachesTheDelegate() {
            verify(TestSupport.presentInterstitial())
            tryVerify(() => host.openPopups.length === 1)
            const ad = host.openPopups[0]
            compare(ad.objectName, "ad.view")
            tryCompare(ad, "opened", true)
            compare(Ui.topViewControllerName(), "InterstitialAd")
            compare(ad.width, root.width)
            compare(ad.height, root.height)
            compare(findChild(ad.contentItem, "ad.badge").text, Ui.localized("TestAd"))
            TestSupport.screenshot(root, "ad")

            mouseClick(findChild(ad.contentItem, "ad.close"))
            tryCompare(TestSupport, "adDismissals", 1)
            compare(Ui.topViewControllerName(), "ContentView")
            tryCompare(host, "openPopups", [])
        }

        function test_interstitialDismissedFromCodeClosesItsPopup() {
            verify(TestSupport.presentInterstitial())
            tryVerify(() => host.openPopups.length === 1)
            tryCompare(host.openPopups[0], "opened", true)
            TestSupport.dismissInterstitial()
            tryCompare(host, "openPopups", [])
            compare(TestSupport.adDismissals, 1)
        }

        function test_interstitialFromARootThatPresentsIsRefused() {
            settings.open()
            verify(!TestSupport.presentInterstitial())
            wait(50)
            compare(host.openPopups.length, 0)
            compare(Ui.topViewControllerName(), "SettingsView")
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Platform
import QvTest

Item {
    id: root
    width: 390
    height: 844

    property QtObject holder: TestSupport.newAlertHolder()

    AlertDialog { id: dialog; holder: root.holder }

    TestCase {
        name: "AlertDialog"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
        }

        function cleanup() {
            root.holder.clearAlert()
            tryCompare(dialog, "visible", false)
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function okButton() {
            const box = findChild(dialog, "alert.buttons")
            return box.standardButton(Dialog.Ok)
        }

        function test_showsTheTextsAsGivenWithOk_data() {
            return [
                {tag: "title only", title: "Error", message: undefined},
                {tag: "title and message", title: "Error", message: "Failed to generate filter previews"},
                // The alert model looks nothing up: a key shows as its own characters.
                {tag: "key-like title", title: "Processing", message: "SaveToPhotoLibraryError"},
            ]
        }

        function test_showsTheTextsAsGivenWithOk(data) {
            root.holder.raise(data.title, data.message)
            tryCompare(dialog, "opened", true)
            compare(Ui.topViewControllerName(), "Alert")
            compare(findChild(dialog, "alert.title").text, data.title)
            const message = findChild(dialog, "alert.message")
            compare(message.visible, data.message !== undefined)
            if (data.message !== undefined) compare(message.text, data.message)
            const ok = okButton()
            verify(ok)
            compare(ok.text, qsTranslate("QPlatformTheme", "OK"))
            if (data.tag === "title and message") TestSupport.screenshot(root, "alert")

            mouseClick(ok)
            tryCompare(dialog, "visible", false)
            verify(!root.holder.hasAlert)
            compare(root.holder.alert, undefined)
            compare(Ui.topViewControllerName(), "ContentView")
        }

        function test_raisingAgainAfterDismissalPresentsAgain() {
            for (let i = 0; i < 2; ++i) {
                root.holder.raise("Error", "again " + i)
                tryCompare(dialog, "opened", true)
                compare(findChild(dialog, "alert.message").text, "again " + i)
                keyClick(Qt.Key_Escape)
                tryCompare(dialog, "visible", false)
                verify(!root.holder.hasAlert)
            }
        }

        function test_aReplacingAlertRebindsTheOpenDialog() {
            root.holder.raise("First", undefined)
            tryCompare(dialog, "opened", true)
            root.holder.raise("Second", "more")
            compare(findChild(dialog, "alert.title").text, "Second")
            compare(findChild(dialog, "alert.message").text, "more")
            verify(dialog.opened)
        }

        function test_outsideTapsDoNotCloseIt() {
            root.holder.raise("Error", undefined)
            tryCompare(dialog, "opened", true)
            mouseClick(root, 5, 5)
            wait(50)
            verify(dialog.opened)
            verify(root.holder.hasAlert)
        }

        function test_emptiedByCodeCloses() {
            root.holder.raise("Error", undefined)
            tryCompare(dialog, "opened", true)
            root.holder.clearAlert()
            tryCompare(dialog, "visible", false)
            compare(Ui.topViewControllerName(), "ContentView")
        }

        function test_anAlertWithItsOwnButtonsShowsThemInsteadOfOk() {
            root.holder.raiseTwoButton("Delete?", "Delete", "Keep")
            tryCompare(dialog, "opened", true)
            verify(!okButton())
            const box = findChild(dialog, "alert.buttons")
            compare(box.count, 2)
            const keep = box.itemAt(1)
            compare(keep.objectName, "alert.button.1")
            compare(keep.text, "Keep")
            compare(box.itemAt(0).text, "Delete")
            TestSupport.screenshot(root, "alert-buttons")
            mouseClick(keep)
            compare(root.holder.tappedButton, 1)
            tryCompare(dialog, "visible", false)
            verify(!root.holder.hasAlert)
        }
    }
}

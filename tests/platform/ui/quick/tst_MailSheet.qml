import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Platform
import QvTest

Item {
    id: root
    width: 390
    height: 844

    Component {
        id: sheetComponent
        MailSheet {}
    }

    readonly property string address: "help@quorvelstrand.example"
    readonly property string body: "\n\natelier-7\n12.4"

    TestCase {
        name: "MailSheet"
        when: windowShown

        function initTestCase() {
            // A bare X server activates no window by itself.
            root.Window.window.requestActivate()
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
        }
        function init() {
            TestSupport.resetCaptures()
        }

        function openSheet(subject) {
            const composer = TestSupport.newMailComposer(root.address, subject, root.body)
            const sheet = createTemporaryObject(sheetComponent, root, {composer: composer})
            verify(sheet)
            sheet.open()
            tryCompare(sheet, "opened", true)
            compare(Ui.topViewControllerName(), "MailView")
            return sheet
        }
        function child(sheet, name) {
            const found = findChild(sheet.contentItem, name)
            verify(found, name)
            return found
        }

        function test_showsTheMessageInTheLanguage() {
            const sheet = openSheet("Inquiry About Quorvelstrand")
            compare(child(sheet, "mail.to").text, root.address)
            compare(child(sheet, "mail.subject").text, "Inquiry About Quorvelstrand")
            compare(child(sheet, "mail.body").text, root.body)
            compare(child(sheet, "mail.cancel").text, Strings.text("MailCancel"))
            compare(child(sheet, "mail.send").text, Strings.text("MailOpenInMailApp"))
            const expected = TestSupport.language === "ja"
                ? {cancel: "キャンセル", send: "メールアプリで開く"}
                : {cancel: "Cancel", send: "Open in mail app"}
            compare(child(sheet, "mail.cancel").text, expected.cancel)
            compare(child(sheet, "mail.send").text, expected.send)
            TestSupport.screenshot(root, "mail-sheet")
        }

        function test_buttonsAndEscapeFinishOnce_data() {
            return [
                {tag: "cancel", button: "mail.cancel", result: "cancelled", opened: []},
                {tag: "escape", key: Qt.Key_Escape, result: "cancelled", opened: []},
                {tag: "open in mail app", button: "mail.send", result: "sent",
                 opened: ["mailto:help@quorvelstrand.example?subject=A%2BB%20%26%20C&body=%0D%0A%0D%0Aatelier-7%0D%0A12.4"]},
            ]
        }
        function test_buttonsAndEscapeFinishOnce(data) {
            const sheet = openSheet("A+B & C")
            if (data.button) mouseClick(child(sheet, data.button))
            else keyClick(data.key)
            tryCompare(sheet, "visible", false)
            compare(TestSupport.mailResults(), [data.result])
            compare(TestSupport.openedUrls, data.opened)
            compare(sheet.composer.finished, true)
            tryVerify(() => Ui.topViewControllerName() === "ContentView")
        }

        function test_editedSubjectAndBodyGoIntoTheMail() {
            const sheet = openSheet("Inquiry About Quorvelstrand")
            const subject = child(sheet, "mail.subject")
            subject.forceActiveFocus()
            subject.selectAll()
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Y)
            compare(sheet.composer.subject, "xy")
            const body = child(sheet, "mail.body")
            body.forceActiveFocus()
            body.cursorPosition = 0
            keyClick(Qt.Key_H)
            compare(sheet.composer.body, "h" + root.body)
            mouseClick(child(sheet, "mail.send"))
            tryCompare(sheet, "visible", false)
            compare(TestSupport.openedUrls, ["mailto:help@quorvelstrand.example?subject=xy&body=h%0D%0A%0D%0Aatelier-7%0D%0A12.4"])
        }
    }
}

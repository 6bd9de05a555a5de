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

    readonly property string video: "/tmp/qv share/Blurred 1.mov"
    readonly property string recommendation: "Quorvelstrand https://example.com/app?id=1&x=2"

    TestCase {
        name: "ShareSheet"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
        }

        function init() {
            TestSupport.resetCaptures()
            TestSupport.setDesktop(true, true)
        }

        function cleanup() {
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
            Ui.attachWindow(root.Window.window)
        }

        function openSheet(share) {
            verify(share())
            tryVerify(() => host.openPopups.length === 1)
            const sheet = host.openPopups[0]
            compare(sheet.objectName, "share.sheet")
            tryCompare(sheet, "opened", true)
            compare(Ui.topViewControllerName(), "ShareSheet")
            return sheet
        }

        function actionIds(sheet) {
            return sheet.actions.filter(a => findChild(sheet.contentItem, "share.action." + a) !== null)
        }

        function test_offersWhatFitsTheItem_data() {
            return [
                {tag: "file, mail", file: true, mail: true,
                 actions: ["open", "showInFolder", "copy", "copyPath", "email"]},
                {tag: "file, no mail", file: true, mail: false,
                 actions: ["open", "showInFolder", "copy", "copyPath"]},
                {tag: "text with link", file: false, mail: true, actions: ["copy", "email", "openLink"]},
                {tag: "text with link, no mail", file: false, mail: false, actions: ["copy", "openLink"]},
            ]
        }

        function test_offersWhatFitsTheItem(data) {
            TestSupport.setDesktop(data.mail, true)
            const sheet = openSheet(() => data.file ? Ui.shareFile(root.video) : Ui.shareText(root.recommendation))
            compare(actionIds(sheet), data.actions)
            compare(findChild(sheet.contentItem, "share.subject").text,
                    data.file ? "Blurred 1.mov" : root.recommendation)
            if (data.file && data.mail) TestSupport.screenshot(root, "share-file")
        }

        function test_fileActions_data() {
            const url = "file:///tmp/qv%20share/Blurred%201.mov"
            return [
                {tag: "open", action: "open", fileManager: true, urls: [url], text: "", shown: [], processes: []},
                {tag: "show in folder", action: "showInFolder", fileManager: true, urls: [], text: "",
                 shown: [root.video], processes: []},
                {tag: "show in folder without a file manager", action: "showInFolder", fileManager: false,
                 urls: ["file:///tmp/qv%20share"], text: "", shown: [], processes: []},
                {tag: "copy path", action: "copyPath", fileManager: true, urls: [], text: root.video,
                 shown: [], processes: []},
                {tag: "email", action: "email", fileManager: true, urls: [], text: "", shown: [],
                 processes: ["xdg-email --attach " + root.video]},
            ]
        }

        function test_fileActions(data) {
            TestSupport.setDesktop(true, data.fileManager)
            const sheet = openSheet(() => Ui.shareFile(root.video))
            mouseClick(findChild(sheet.contentItem, "share.action." + data.action))
            tryCompare(host, "openPopups", [])
            compare(Ui.topViewControllerName(), "ContentView")
            compare(TestSupport.openedUrls, data.urls)
            compare(TestSupport.shownInFileManager, data.shown)
            compare(TestSupport.startedProcesses, data.processes)
            compare(TestSupport.clipboardText(), data.text)
        }

        function test_copyPutsTheFileItselfOnTheClipboard() {
            const sheet = openSheet(() => Ui.shareFile(root.video))
            mouseClick(findChild(sheet.contentItem, "share.action.copy"))
            compare(TestSupport.clipboardUrls(), ["file:///tmp/qv share/Blurred 1.mov"])
            compare(TestSupport.clipboardData("x-special/gnome-copied-files"),
                    "copy\nfile:///tmp/qv%20share/Blurred%201.mov")
        }

        function test_textActions_data() {
            return [
                {tag: "copy", action: "copy", urls: [], text: root.recommendation},
                {tag: "email", action: "email", text: "",
                 urls: ["mailto:?body=Quorvelstrand%20https%3A%2F%2Fexample.com%2Fapp%3Fid%3D1%26x%3D2"]},
                {tag: "open link", action: "openLink", text: "", urls: ["https://example.com/app?id=1&x=2"]},
            ]
        }

        function test_textActions(data) {
            const sheet = openSheet(() => Ui.shareText(root.recommendation))
            mouseClick(findChild(sheet.contentItem, "share.action." + data.action))
            tryCompare(host, "openPopups", [])
            compare(TestSupport.openedUrls, data.urls)
            compare(TestSupport.clipboardText(), data.text)
        }

        function test_cancelAndOutsideTapCloseWithoutActing() {
            let sheet = openSheet(() => Ui.shareFile(root.video))
            mouseClick(findChild(sheet.contentItem, "share.cancel"))
            tryCompare(host, "openPopups", [])
            sheet = openSheet(() => Ui.shareFile(root.video))
            mouseClick(root, 5, 5)
            tryCompare(host, "openPopups", [])
            compare(Ui.topViewControllerName(), "ContentView")
            compare(TestSupport.openedUrls, [])
            compare(TestSupport.clipboardText(), "")
        }

        function test_nothingIsShownWithoutATopViewController() {
            // Without a shown window there is no key window, hence no top view controller.
            Ui.attachWindow(null)
            compare(Ui.topViewControllerName(), "")
            verify(!Ui.shareFile(root.video))
            verify(!Ui.shareText(root.recommendation))
            wait(50)
            compare(host.openPopups.length, 0)
        }
    }
}

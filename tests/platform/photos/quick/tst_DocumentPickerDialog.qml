import QtQuick
import QtTest
import Quorvelstrand.Platform
import Quorvelstrand.Photos
import QvTest

Item {
    id: root
    width: 390
    height: 844

    DocumentPickerDialog { id: documents }
    SignalSpy { id: picked; target: documents; signalName: "pickedDocuments" }
    SignalSpy { id: closed; target: documents; signalName: "closed" }

    TestCase {
        name: "DocumentPickerDialog"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
        }

        // The dialog's list entry for a file URL, found by its `file` property.
        function findEntry(item, url) {
            if (item.file !== undefined && String(item.file) === url && item.visible) return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findEntry(children[i], url)
                if (found) return found
            }
            return null
        }

        function init() { picked.clear(); closed.clear() }

        function test_offersMoviesOnly() {
            const filters = documents.dialog.nameFilters
            compare(filters.length, 1)
            for (const pattern of ["*.mov", "*.mp4"]) verify(filters[0].indexOf(pattern) >= 0, pattern)
            verify(filters[0].indexOf("*.png") < 0)
        }

        function test_aPickedMovieArrivesAsACopyInTheInbox() {
            const source = PickerFixture.newestFirst[1]
            documents.dialog.currentFolder = "file://" + PickerFixture.libraryPath
            documents.open()
            compare(Ui.topViewControllerName(), "DocumentPicker")
            tryCompare(documents.dialog, "visible", true)
            // As the user does: a click on the file in the dialog's list, then Open.
            let entry = null
            tryVerify(() => (entry = findEntry(root.Window.window.contentItem, "file://" + source)) !== null, 5000)
            mouseClick(entry)
            tryCompare(documents.dialog, "selectedFile", "file://" + source)
            documents.dialog.accept()
            tryCompare(closed, "count", 1)
            compare(Ui.topViewControllerName(), "ContentView")
            tryCompare(picked, "count", 1, 10000)
            const urls = picked.signalArguments[0][0]
            compare(urls.length, 1)
            verify(urls[0].startsWith(PickerFixture.inboxPath + "/"), urls[0])
            verify(urls[0].endsWith("/a.mp4"), urls[0])
            verify(urls[0] !== source)
        }

        function test_cancelEmitsNothing() {
            documents.open()
            documents.dialog.reject()
            tryCompare(closed, "count", 1)
            compare(Ui.topViewControllerName(), "ContentView")
            wait(300)
            compare(picked.count, 0)
        }
    }
}

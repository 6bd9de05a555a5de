import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Platform
import Quorvelstrand.Photos
import QvTest

Item {
    id: root
    width: 390
    height: 844

    PhotoPickerSheet {
        id: sheet
        libraryPath: PickerFixture.libraryPath
        // As the coordinator does: the end of the pick closes the sheet.
        onFinishedPicking: close()
    }

    SignalSpy { id: finished; target: sheet; signalName: "finishedPicking" }

    TestCase {
        name: "PhotoPickerSheet"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
            tryVerify(() => Ui.topViewControllerName() === "ContentView", 5000)
        }

        function init() {
            finished.clear()
            sheet.libraryPath = PickerFixture.libraryPath
        }

        function cleanup() {
            sheet.close()
            tryCompare(sheet, "visible", false)
        }

        function openSheet() {
            sheet.open()
            tryCompare(sheet, "opened", true)
            tryCompare(sheet.library, "loading", false, 20000)
        }

        function cell(index) {
            const grid = findChild(sheet.contentItem, "photoPicker.grid")
            tryVerify(() => findChild(grid, "photoPicker.cell." + index) !== null, 5000)
            return findChild(grid, "photoPicker.cell." + index)
        }

        function test_theGridShowsTheLibraryNewestFirstWithDurations() {
            openSheet()
            const grid = findChild(sheet.contentItem, "photoPicker.grid")
            compare(grid.count, 3)
            for (let i = 0; i < 3; ++i)
                compare(sheet.library.pathAt(i), PickerFixture.newestFirst[i])
            // Three square cells to a row.
            const first = cell(0), second = cell(1)
            compare(first.width, first.height)
            compare(first.width, Math.floor(grid.width / 3))
            compare(second.x, first.width)
            compare(findChild(cell(1), "photoPicker.duration").text, "1:05")
            compare(findChild(cell(2), "photoPicker.duration").text, "0:01")
            verify(!findChild(sheet.contentItem, "photoPicker.empty").visible)
            // Each thumbnail arrives.
            for (let i = 0; i < 3; ++i) {
                const image = findChild(cell(i), "photoPicker.thumbnail")
                tryCompare(image, "status", Image.Ready, 20000)
                verify(image.sourceSize.width <= 256)
            }
        }

        function test_oneTapFinishesWithThatItem() {
            openSheet()
            mouseClick(cell(1))
            compare(finished.count, 1)
            const results = finished.signalArguments[0][0]
            compare(results.length, 1)
            compare(results[0].path, PickerFixture.newestFirst[1])
            tryCompare(sheet, "visible", false)
        }

        function test_cancelFinishesWithNoItems() {
            openSheet()
            mouseClick(findChild(sheet.contentItem, "photoPicker.cancel"))
            compare(finished.count, 1)
            compare(finished.signalArguments[0][0].length, 0)
        }

        function test_thePickerIsTheTopViewControllerWhileOpen() {
            compare(Ui.topViewControllerName(), "ContentView")
            openSheet()
            compare(Ui.topViewControllerName(), "PhotoPicker")
            mouseClick(findChild(sheet.contentItem, "photoPicker.cancel"))
            tryCompare(sheet, "visible", false)
            compare(Ui.topViewControllerName(), "ContentView")
        }

        function test_escapeClosesWithoutAPick() {
            openSheet()
            keyClick(Qt.Key_Escape)
            tryCompare(sheet, "visible", false)
            compare(finished.count, 0)
            compare(Ui.topViewControllerName(), "ContentView")
        }

        function test_anEmptyLibrarySaysSo() {
            sheet.libraryPath = PickerFixture.emptyPath
            openSheet()
            const empty = findChild(sheet.contentItem, "photoPicker.empty")
            tryCompare(empty, "visible", true)
            compare(empty.text, "No Videos")
            compare(findChild(sheet.contentItem, "photoPicker.grid").count, 0)
        }
    }
}

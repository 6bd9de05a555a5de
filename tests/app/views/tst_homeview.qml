import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Views

Item {
    id: root
    width: 390
    height: 844

    Component {
        id: homeComponent
        HomeView { width: 390; height: 844 }
    }
    Component {
        id: coordinatorComponent
        HudCoordinator {}
    }
    PresentationHost { id: host; anchors.fill: parent }

    TestCase {
        name: "HomeView"
        when: windowShown

        function initTestCase() {
            Ui.attachWindow(root.Window.window)
        }
        function cleanup() {
            wait(50)
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
            probe.clearEvents()
        }
        function makeHome() {
            const home = createTemporaryObject(homeComponent, root, { hud: createTemporaryObject(coordinatorComponent, root) })
            verify(home)
            waitForRendering(home)
            return home
        }
        function child(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function test_buttons_data() {
            return [
                { tag: "library", name: "home.selectFromLibrary", key: "SelectFromLibrary", fill: Theme.blue, flag: "showingVideoPicker" },
                { tag: "files", name: "home.selectFromFiles", key: "SelectFromFiles", fill: Theme.blue, flag: "showingDocumentPicker" },
                { tag: "settings", name: "home.settings", key: "Settings", fill: Theme.indigo, flag: "showSettings" },
            ]
        }
        function test_buttons(data) {
            const home = makeHome()
            const button = child(home, data.name)
            compare(button.text, Strings.text(data.key))
            compare(button.fill, data.fill)
            // Pill ends: the radius is half the height.
            compare(button.background.radius, button.height / 2)
            const owner = data.flag === "showSettings" ? home.screen.vm : home.screen
            compare(owner[data.flag], false)
            mouseClick(button)
            compare(owner[data.flag], true)
            compare(home.navigation.depth, 1)
        }

        function test_launchEmptiesTheWorkFolder() {
            verify(probe.putInWorkFolder("left_from_last_run.mov"))
            verify(probe.workFolderCount() > 0)
            makeHome()
            compare(probe.workFolderCount(), 0)
        }

        function test_aNewVideoPushesTheEditScreenAndTheReturnEmptiesTheWorkFolder() {
            const home = makeHome()
            probe.pick(home.screen, testClipUrl)
            compare(home.screen.isShowingDetailView, true)
            tryCompare(home.navigation, "depth", 2)
            const edit = home.navigation.currentItem
            compare(edit.objectName, "edit.page")
            compare(edit.videoUrl, testClipUrl)
            compare(edit.hud, home.hud)
            tryCompare(edit.vm, "isConverting", false, 20000)

            // An appearance while the edit screen is pushed leaves its files alone.
            verify(probe.putInWorkFolder("export_in_use.mp4"))
            home.screen.handleAppear()
            compare(probe.workFolderCount(), 1)

            tryCompare(home.navigation, "busy", false)
            mouseClick(child(edit, "nav.back"))
            tryCompare(home.navigation, "depth", 1)
            compare(home.screen.isShowingDetailView, false)
            compare(probe.workFolderCount(), 0)
            compare(home.screen.inputVideoUrl, testClipUrl)

            // The same video again changes nothing; another one pushes a new edit screen.
            probe.pick(home.screen, testClipUrl)
            compare(home.screen.isShowingDetailView, false)
            wait(50)
            compare(home.navigation.depth, 1)
            probe.pick(home.screen, testLongClipUrl)
            tryCompare(home.navigation, "depth", 2)
            compare(home.navigation.currentItem.videoUrl, testLongClipUrl)
            home.goBack()
            tryCompare(home.navigation, "depth", 1)
        }

        function openLibraryPicker(home) {
            const sheet = child(home, "home.videoPicker")
            sheet.libraryPath = probe.pickableFolder()
            mouseClick(child(home, "home.selectFromLibrary"))
            tryCompare(sheet, "opened", true)
            tryVerify(() => findChild(sheet.contentItem, "photoPicker.cell.0") !== null)
            wait(300)   // the sheet's opening transition
            return sheet
        }

        function test_aLibraryPickPushesTheEditScreenForTheCopy() {
            const home = makeHome()
            const sheet = openLibraryPicker(home)
            mouseClick(findChild(sheet.contentItem, "photoPicker.cell.0"))
            tryCompare(home.navigation, "depth", 2, 10000)
            compare(home.screen.showingVideoPicker, false)
            const url = home.screen.inputVideoUrl
            verify(url.indexOf(probe.workFolder()) === 0, url)
            verify(/clip_\d{4}_\d\d_\d\d_\d{6}\.mp4$/.test(url), url)
            compare(home.navigation.currentItem.videoUrl, url)
            tryCompare(home.navigation, "busy", false)
            home.goBack()
            tryCompare(home.navigation, "depth", 1)
        }

        function test_aCancelledPickerPushesNothing() {
            const home = makeHome()
            const sheet = openLibraryPicker(home)
            mouseClick(findChild(sheet.contentItem, "photoPicker.cancel"))
            tryCompare(home.screen, "showingVideoPicker", false)
            wait(200)
            compare(home.navigation.depth, 1)
            compare(home.screen.inputVideoUrl, "")
            compare(home.screen.hasAlert, false)
        }

        function test_aFailedCopyShowsOneAlertAndPushesNothing() {
            const home = makeHome()
            const sheet = openLibraryPicker(home)
            verify(probe.breakWorkFolder())
            mouseClick(findChild(sheet.contentItem, "photoPicker.cell.0"))
            tryCompare(home.screen, "hasAlert", true, 10000)
            verify(probe.mendWorkFolder())
            compare(home.screen.alert.hasMessage, false)
            verify(home.screen.alert.title.length > 0)
            const dialog = child(home, "alert.dialog")
            tryCompare(dialog, "opened", true)
            compare(home.navigation.depth, 1)
            compare(home.screen.inputVideoUrl, "")
            dialog.accept()
            tryCompare(home.screen, "hasAlert", false)
        }

        function test_shareAppPresentsTheRecommendationFromTheRoot() {
            const home = makeHome()
            mouseClick(child(home, "home.shareToFriends"))
            compare(probe.events(), ["home_shareApp"])
            tryVerify(() => host.openPopups.length === 1)
            const sheet = host.openPopups[0]
            compare(sheet.item.kind, "text")
            compare(sheet.item.value, "Quorvelstrand https://quorvelstrand.example/app")
        }

        function test_shareAppWhileTheRootPresentsShowsNothingButLogs() {
            const home = makeHome()
            mouseClick(child(home, "home.settings"))
            const sheet = child(home, "home.settingsSheet")
            tryCompare(sheet, "opened", true)
            compare(Ui.topViewControllerName(), "SettingsView")
            // The settings sheet covers the button; the action is what the button runs.
            home.screen.shareApp()
            compare(probe.events(), ["home_shareApp"])
            wait(100)
            compare(host.openPopups, [])
            compare(Ui.topViewControllerName(), "SettingsView")
            sheet.close()
            tryCompare(home.screen.vm, "showSettings", false)
            compare(Ui.topViewControllerName(), "ContentView")
        }
    }
}

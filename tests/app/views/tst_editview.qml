import QtQuick
import QtTest
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Views

Item {
    id: root
    width: 390
    height: 844

    Component {
        id: editComponent
        EditView { width: 390; height: 844 }
    }
    PresentationHost { id: host; anchors.fill: parent }

    Component {
        id: coordinatorComponent
        HudCoordinator {}
    }

    TestCase {
        name: "EditView"
        when: windowShown

        function makeScreen(url) {
            const page = createTemporaryObject(editComponent, root, { videoUrl: url === undefined ? testClipUrl : url })
            verify(page)
            return page
        }
        function loaded(url) {
            const page = makeScreen(url === undefined ? testClipUrl : url)
            tryCompare(page.vm, "isConverting", false, 20000)
            waitForRendering(page)
            return page
        }
        function child(page, name) {
            const item = findChild(page, name)
            verify(item, name)
            return item
        }

        // Two clicks within the double-click interval make a double click, which buttons do not
        // take as a second click.
        function clickAgain(item, x, y) {
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            mouseClick(item, x, y)
        }

        // What a save presents over the screen (the interstitial advertisement) is closed as the
        // user would close it.
        function closePresented() {
            wait(50)   // presentations arrive through the event loop
            for (const p of host.openPopups) p.close()
            tryCompare(host, "openPopups", [])
        }
        function cleanup() {
            closePresented()
        }

        function initTestCase() {
            verify(testClipExists, "the test clip could not be made")
            Ui.attachWindow(root.Window.window)
        }

        function test_subjectButtons_data() {
            return [0, 1, 2, 3, 4, 5, 6].map(t => ({ tag: "target " + t, target: t }))
        }
        function test_subjectButtons(data) {
            const page = makeScreen()
            // A playing preview would draw new masks into the history behind the test's back.
            tryCompare(page.vm, "isConverting", false, 20000)
            page.screen.player.pause()
            wait(200)
            page.vm.isInvertArea = true
            // Choosing the subject already chosen stores it again and empties the history again.
            for (let round = 0; round < 2; ++round) {
                probe.fillMaskHistory(page.screen)
                if (round === 0)
                    mouseClick(child(page, "edit.subject." + data.target))
                else
                    clickAgain(child(page, "edit.subject." + data.target))
                compare(page.vm.selectedTargetType, data.target)
                compare(probe.stored("targetTypeIndexKey"), data.target)
                verify(probe.maskHistoryEmpty(page.screen), "mask history emptied, round " + round)
            }
            const invert = child(page, "edit.invertSwitch")
            compare(invert.enabled, data.target !== 6)
            compare(invert.checked, true)
            clickAgain(invert)
            // Disabled for `all`, it keeps its value; otherwise a click turns it off.
            compare(page.vm.isInvertArea, data.target === 6)
            compare(invert.checked, data.target === 6)
            for (let t = 0; t < 7; ++t)
                compare(child(page, "edit.subject." + t).selected, t === data.target, "selected " + t)
        }

        function test_invertKeepsItsValueThroughAll() {
            const page = makeScreen()
            mouseClick(child(page, "edit.subject.0"))
            clickAgain(child(page, "edit.invertSwitch"))
            compare(page.vm.isInvertArea, true)
            clickAgain(child(page, "edit.subject.6"))
            compare(child(page, "edit.invertSwitch").checked, true)
            clickAgain(child(page, "edit.subject.2"))
            compare(child(page, "edit.invertSwitch").enabled, true)
            compare(page.vm.isInvertArea, true)
        }

        function test_sliderRange() {
            const page = makeScreen()
            const slider = child(page, "edit.intensity")
            compare(slider.from, 0.01)
            compare(slider.to, 1.0)
            compare(slider.value, page.vm.filterIntensity)
            mouseDrag(slider.handle, slider.handle.width / 2, slider.handle.height / 2, -slider.width, 0)
            fuzzyCompare(page.vm.filterIntensity, 0.01, 1e-6)
            verify(page.vm.filterIntensity > 0)
            wait(Qt.styleHints.mouseDoubleClickInterval + 50)
            mouseDrag(slider.handle, slider.handle.width / 2, slider.handle.height / 2, slider.width, 0)
            fuzzyCompare(page.vm.filterIntensity, 1.0, 1e-6)
        }

        function test_filterRowBeforePreviews() {
            const page = makeScreen("file:///nonexistent/clip.mp4")   // the previews never come
            const row = child(page, "edit.filterRow")
            compare(row.count, 17)
            compare(row.model, page.screen.offeredFilters)
            const first = child(page, "edit.filterCell." + page.screen.offeredFilters[0])
            compare(first.hasPreview, false)
            compare(child(first, "preview").visible, false)
            compare(child(first, "name").text, page.screen.filterName(page.screen.offeredFilters[0]))
        }

        function test_filterRowWithPreviews() {
            const page = loaded()
            const row = child(page, "edit.filterRow")
            const filters = page.screen.offeredFilters
            // Left to right in the offered order.
            let x = -1
            for (let i = 0; i < filters.length; ++i) {
                row.positionViewAtIndex(i, ListView.Contain)
                const cell = child(page, "edit.filterCell." + filters[i])
                verify(cell.hasPreview, "preview of " + filters[i])
                compare(cell.width, 54)
                compare(cell.height, 68)
                const frame = child(cell, "frame")
                compare(frame.border.color === Qt.color("blue"), filters[i] === page.vm.selectedFilterType)
                const name = child(cell, "name")
                verify(name.paintedWidth <= 50.5, "name fits: " + name.text + " " + name.paintedWidth)
                verify(cell.x > x)
                x = cell.x
            }
            // A tap chooses the filter; only its cell is framed.
            row.positionViewAtIndex(2, ListView.Contain)
            const chosen = child(page, "edit.filterCell." + filters[2])
            mouseClick(chosen)
            compare(page.vm.selectedFilterType, filters[2])
            compare(child(chosen, "frame").border.color, Qt.color("blue"))
            row.positionViewAtIndex(0, ListView.Contain)
            compare(child(child(page, "edit.filterCell." + filters[0]), "frame").border.color, Qt.color("transparent"))
        }

        function test_fileTypePicker() {
            const page = makeScreen()
            const picker = child(page, "edit.fileType")
            mouseClick(child(picker, "segment.1"))
            compare(page.vm.fileType, 1)
            compare(probe.stored("fileTypeIndexKey"), 1)
            compare(child(picker, "segment.1").checked, true)
            clickAgain(child(picker, "segment.0"))
            compare(page.vm.fileType, 0)
            compare(probe.stored("fileTypeIndexKey"), 0)
        }

        function test_loadingOverlayGeometry() {
            const page = makeScreen()
            const card = child(page, "loading.card")
            compare(card.opacity, page.vm.isConverting ? 1 : 0)
            // The overlay covers the area under the navigation bar.
            const area = card.parent
            compare(card.width, area.width * 0.5)
            compare(card.height, area.height / 5)
            // Centred, to the whole pixel.
            verify(Math.abs(card.x + card.width / 2 - area.width / 2) <= 0.5)
            verify(Math.abs(card.y + card.height / 2 - area.height / 2) <= 0.5)
            compare(child(page, "loading.title").text, "Processing")
        }

        Component {
            id: loadingComponent
            LoadingView {
                width: 390; height: 844; title: "Processing"
                Rectangle { objectName: "content"; anchors.fill: parent; color: "red" }
            }
        }
        function test_loadingOverlayOnAPhoneSizedArea() {
            const view = createTemporaryObject(loadingComponent, root, { isShowing: true })
            const card = child(view, "loading.card")
            compare(card.width, 195)
            fuzzyCompare(card.height, 168.8, 1e-9)
            compare(child(view, "loading.title").text, "Processing")
            // Hidden: the content looks as it would without the overlay.
            view.isShowing = false
            compare(card.opacity, 0)
            compare(card.visible, false)
            compare(child(view, "loading.content").layer.enabled, false)
            compare(child(view, "content").visible, true)
        }

        function test_saveDuringAnExportStartsNothingAndTheShareLayer() {
            const page = loaded(testLongClipUrl)
            const save = child(page, "edit.save")
            const layer = child(page, "share.layer")
            const before = probe.libraryCount()
            // Hidden, the layer takes no touches: controls beneath work.
            compare(layer.visible, false)
            mouseClick(child(page, "edit.subject.1"))
            compare(page.vm.selectedTargetType, 1)

            clickAgain(save)
            verify(page.vm.isVideoProcessing)
            verify(save.enabled)
            // A second Save at once, while the export surely runs (a real click this soon would
            // count as a double click).
            save.clicked()
            tryCompare(page.vm, "isShowShare", true, 30000)
            // The check mark waits half a second at a hundredth, then grows to 1.2.
            const card = child(page, "share.card")
            const shownAt = Date.now()
            verify(card.iconScale < 0.02, "starts small: " + card.iconScale)
            wait(300)
            // A loaded machine may oversleep past the half second; the check holds only before it.
            if (Date.now() - shownAt < 450)
                verify(card.iconScale < 0.02, "still small at 0.3 s: " + card.iconScale)
            tryVerify(() => Math.abs(card.iconScale - 1.2) < 0.01, 3000)
            compare(probe.libraryCount(), before + 1)
            verify(page.screen.exportedVideoUrl !== "")
            tryCompare(layer, "opacity", 1)

            // A tap on the dim area around the card hides layer and card.
            closePresented()
            const dim = child(page, "share.dim")
            mouseClick(dim, 10, 10)
            compare(page.vm.isShowShare, false)
            tryCompare(layer, "visible", false)

            // The next save shows a fresh card from 0.01.
            mouseClick(save)
            tryCompare(page.vm, "isShowShare", true, 30000)
            const again = child(page, "share.card")
            verify(again.iconScale < 0.02, "fresh card starts small: " + again.iconScale)
            compare(probe.libraryCount(), before + 2)
            tryVerify(() => Math.abs(again.iconScale - 1.2) < 0.01, 3000)
        }

        function test_alertShowsTheTextsAndEmptiesOnDismissal_data() {
            return [
                { tag: "title only", title: "Error", message: "" },
                { tag: "title and message", title: "Error", message: "The disk is full." },
                { tag: "a key is shown as it is", title: "Processing", message: "ExportError" },
            ]
        }
        function test_alertShowsTheTextsAndEmptiesOnDismissal(data) {
            const page = makeScreen()
            tryCompare(page.vm, "isConverting", false, 20000)
            probe.raiseAlert(page.screen, data.title, data.message)
            const dialog = child(page, "alert.dialog")
            tryCompare(dialog, "opened", true)
            compare(child(page, "alert.title").text, data.title)
            compare(child(page, "alert.message").visible, data.message !== "")
            compare(child(page, "alert.message").text, data.message)
            dialog.accept()
            tryCompare(dialog, "visible", false)
            compare(page.vm.hasAlert, false)
            // Empty again, the same alert shows again.
            probe.raiseAlert(page.screen, data.title, data.message)
            tryCompare(dialog, "opened", true)
            dialog.accept()
            tryCompare(dialog, "visible", false)
        }

        // The overlay across an export: up with the first progress, following it, gone at the end.
        function test_progressOverlayFollowsTheExport() {
            const hud = createTemporaryObject(coordinatorComponent, root)
            const page = createTemporaryObject(editComponent, root, { videoUrl: testLongClipUrl, hud: hud })
            tryCompare(page.vm, "isConverting", false, 20000)
            compare(hud.presented, null)
            let overlays = []
            let texts = []
            let indicators = []
            let highest = 0
            let mismatches = 0
            const follow = () => {
                if (hud.presented && overlays.indexOf(hud.presented) < 0) {
                    overlays.push(hud.presented)
                    texts.push(hud.presented.text)
                    indicators.push(hud.presented.indicator)
                }
                if (hud.presented) {
                    if (hud.presented.progress !== page.vm.videoProgress) ++mismatches
                    highest = Math.max(highest, hud.presented.progress)
                }
            }
            page.vm.videoProgressChanged.connect(follow)
            const save = child(page, "edit.save")
            mouseClick(save)
            verify(page.vm.isVideoProcessing)
            // A second Save during the export leaves the one overlay.
            save.clicked()
            tryCompare(page.vm, "isShowShare", true, 60000)
            page.vm.videoProgressChanged.disconnect(follow)
            compare(hud.presented, null)
            compare(overlays.length, 1)
            compare(texts[0], "Processing")
            compare(indicators[0], HudOverlay.Pie)
            compare(mismatches, 0)
            verify(highest > 0.5, "followed the progress up to " + highest)
        }

        // An export that fails before any progress shows the alert and never an overlay.
        function test_anExportFailingAtOnceShowsOnlyTheAlert() {
            const hud = createTemporaryObject(coordinatorComponent, root)
            const page = createTemporaryObject(editComponent, root, { videoUrl: "file:///nonexistent/clip.mp4", hud: hud })
            const dialog = child(page, "alert.dialog")
            tryCompare(dialog, "opened", true)   // the first frame cannot be made
            dialog.accept()
            tryCompare(dialog, "visible", false)
            let shown = false
            const watch = () => { if (hud.presented) shown = true }
            hud.presentedChanged.connect(watch)
            mouseClick(child(page, "edit.save"))
            tryCompare(dialog, "opened", true)
            compare(page.vm.isVideoProcessing, false)
            hud.presentedChanged.disconnect(watch)
            compare(shown, false)
            compare(hud.presented, null)
            dialog.accept()
        }

        function test_shareButtonsHandTheVideoAndTheTextToTheShareSheet() {
            const page = loaded()
            mouseClick(child(page, "edit.save"))
            tryCompare(page.vm, "isShowShare", true, 30000)
            const path = page.screen.shareablePath
            verify(path.indexOf("/library/") >= 0, "the library's copy: " + path)
            const shares = [
                { button: "share.video", kind: "file", value: path },
                { button: "share.app", kind: "text", value: page.screen.appRecommendation },
            ]
            closePresented()
            for (const share of shares) {
                wait(Qt.styleHints.mouseDoubleClickInterval + 50)
                mouseClick(child(page, share.button))
                tryVerify(() => host.openPopups.length === 1)
                const sheet = host.openPopups[0]
                compare(Ui.topViewControllerName(), "ShareSheet")
                compare(sheet.item.kind, share.kind)
                compare(sheet.item.value, share.value)
                sheet.close()
                tryCompare(host, "openPopups", [])
            }
            // The application's name, one blank, the store link.
            const text = page.screen.appRecommendation
            compare(text.indexOf("Quorvelstrand https://"), 0)
            compare(text.split(" ").length, 2)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtTest
import Quorvelstrand.Hud
import QvTest

Item {
    id: root
    width: 390
    height: 844

    HudPresenter {
        id: presenter
        anchors.fill: parent

        Button {
            id: beneath
            anchors.centerIn: parent
            width: 200
            height: 200
            text: "beneath"
        }
    }

    SignalSpy { id: clicks; target: beneath; signalName: "clicked" }

    TestCase {
        name: "HudPresenter"
        when: windowShown

        function cleanup() {
            TestSupport.followProgress(presenter.coordinator, false, 0, "")
            clicks.clear()
        }

        function test_overlayShowsTextAndPieProgressThenGoesOnDismiss() {
            const layer = findChild(presenter, "hud.layer") || findChild(root.Overlay.overlay, "hud.layer")
            verify(layer)
            verify(!layer.visible)

            TestSupport.followProgress(presenter.coordinator, true, 0.25, TestSupport.language === "ja" ? "処理中" : "Processing")
            verify(presenter.coordinator.presented !== null)
            tryCompare(layer, "visible", true)
            const text = findChild(layer, "hud.text")
            compare(text.text, TestSupport.language === "ja" ? "処理中" : "Processing")
            verify(text.visible)
            const pie = findChild(layer, "hud.pie")
            verify(pie.visible)
            compare(pie.progress, 0.25)
            verify(!findChild(layer, "hud.activity").visible)

            // The pie fills clockwise from twelve o'clock: a quarter covers the top right only.
            const c = pie.width / 2
            const topRight = TestSupport.windowPixel(pie, c + 8, c - 8)
            const bottomLeft = TestSupport.windowPixel(pie, c - 8, c + 8)
            verify(topRight.r > 0.8 && topRight.g > 0.8, "top right is filled: " + topRight)
            verify(bottomLeft.r < 0.4, "bottom left is empty at 25 %: " + bottomLeft)

            TestSupport.followProgress(presenter.coordinator, true, 0.8, "ignored")
            compare(pie.progress, 0.8)
            compare(text.text, TestSupport.language === "ja" ? "処理中" : "Processing")
            const bl = TestSupport.windowPixel(pie, c - 8, c + 8)
            verify(bl.r > 0.8, "bottom left is filled at 80 %: " + bl)
            TestSupport.screenshot(root, "hud")

            TestSupport.followProgress(presenter.coordinator, false, 1, "")
            compare(presenter.coordinator.presented, null)
            tryCompare(layer, "visible", false)
        }

        function test_overlayTakesNoTouches() {
            TestSupport.followProgress(presenter.coordinator, true, 0.5, "Processing")
            tryCompare(findChild(root.Overlay.overlay, "hud.layer"), "visible", true)
            mouseClick(beneath)
            compare(clicks.count, 1)
        }
    }
}

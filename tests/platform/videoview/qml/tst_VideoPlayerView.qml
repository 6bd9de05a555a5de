import QtQuick
import QtTest
import Quorvelstrand.Video

Item {
    id: host
    width: 400
    height: 300

    Component {
        id: viewComponent
        VideoPlayerView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "VideoPlayerView"
        when: windowShown

        function makeView(withPlayer) {
            let props = {}
            if (withPlayer !== false) {
                verify(fixture.clipReady, "the test clip could not be made")
                props.player = fixture.makePlayer()
            }
            const view = createTemporaryObject(viewComponent, host, props)
            verify(view)
            return view
        }
        function control(view, name) {
            const c = findChild(view, name)
            verify(c, name)
            return c
        }
        function playingView() {
            const view = makeView()
            tryCompare(view.player, "rate", 1)
            tryVerify(() => Math.abs(view.player.duration - 4) < 0.1, 5000, "duration")
            return view
        }

        function test_appearingPlaysAndLeavingPauses() {
            const view = makeView()
            const player = view.player
            tryCompare(player, "rate", 1)
            view.visible = false
            compare(player.rate, 0)
            view.visible = true
            compare(player.rate, 1)
            view.destroy()
            tryCompare(player, "rate", 0)

            // Made hidden, it waits until it is shown.
            const hidden = createTemporaryObject(viewComponent, host,
                                                 {player: fixture.makePlayer(), visible: false})
            wait(100)
            compare(hidden.player.rate, 0)
            hidden.visible = true
            compare(hidden.player.rate, 1)
        }

        function test_playPauseTogglesTheRate() {
            const view = playingView()
            const button = control(view, "video.playPause")
            compare(button.icon.name, "media-playback-pause-symbolic")
            mouseClick(button)
            compare(view.player.rate, 0)
            compare(button.icon.name, "media-playback-start-symbolic")
            compare(view.controlsShown, true)
            mouseClick(button)
            compare(view.player.rate, 1)
        }

        function test_scrubbingPausesSeeksAtMostEvery100msAndResumes() {
            const view = playingView()
            const slider = control(view, "video.scrubber")
            const y = slider.height / 2
            const xAt = f => slider.leftPadding + slider.availableWidth * f
            mousePress(slider, xAt(0.25), y)
            compare(view.player.rate, 0)
            // While paused the player's time changes only by seeking.
            const seeks = createTemporaryObject(signalSpyComponent, host,
                                                {target: view.player,
                                                 signalName: "currentTimeChanged"})
            const started = Date.now()
            for (let i = 1; i <= 20; ++i) {
                mouseMove(slider, xAt(0.25 + i * 0.025), y, 10, Qt.LeftButton)
            }
            verify(slider.value > 2.5, "value " + slider.value)
            // The last position is sought while still pressed, once the interval allows.
            tryVerify(() => Math.abs(view.player.currentTime - slider.value) < 0.01, 1000,
                      "time " + view.player.currentTime + ", value " + slider.value)
            const elapsed = Date.now() - started
            verify(seeks.count >= 2, "seeks: " + seeks.count)
            verify(seeks.count <= Math.floor(elapsed / 100) + 2,
                   seeks.count + " seeks in " + elapsed + " ms")
            compare(view.player.rate, 0)
            compare(view.shownTime, slider.value)
            const target = slider.value
            mouseRelease(slider, xAt(0.75), y)
            compare(view.player.rate, 1)
            verify(view.player.currentTime >= target - 0.01 && view.player.currentTime < target + 0.5,
                   "time " + view.player.currentTime + ", target " + target)
        }

        function test_scrubbingAPausedPlayerLeavesItPaused() {
            const view = playingView()
            mouseClick(control(view, "video.playPause"))
            const slider = control(view, "video.scrubber")
            mousePress(slider, slider.leftPadding + slider.availableWidth / 2, slider.height / 2)
            mouseRelease(slider, slider.leftPadding + slider.availableWidth / 2, slider.height / 2)
            compare(view.player.rate, 0)
            fuzzyCompare(view.player.currentTime, 2.0, 0.1)
        }

        function test_formatTime_data() {
            return [
                {tag: "zero", seconds: 0, text: "0:00"},
                {tag: "under a second", seconds: 0.99, text: "0:00"},
                {tag: "under a minute", seconds: 59.9, text: "0:59"},
                {tag: "a minute", seconds: 60, text: "1:00"},
                {tag: "ten minutes", seconds: 605.5, text: "10:05"},
                {tag: "over an hour", seconds: 3725, text: "62:05"},
                {tag: "negative", seconds: -1, text: "0:00"},
            ]
        }
        function test_formatTime(data) {
            const view = makeView(false)
            compare(view.formatTime(data.seconds), data.text)
        }

        function test_labelsShowElapsedAndRemaining_data() {
            return [
                {tag: "start", time: 0, elapsed: "0:00", remaining: "-0:04"},
                {tag: "within the first second", time: 0.6, elapsed: "0:00", remaining: "-0:04"},
                {tag: "one second", time: 1.0, elapsed: "0:01", remaining: "-0:03"},
                {tag: "later", time: 2.6, elapsed: "0:02", remaining: "-0:02"},
                {tag: "end", time: 4.0, elapsed: "0:04", remaining: "-0:00"},
            ]
        }
        function test_labelsShowElapsedAndRemaining(data) {
            const view = playingView()
            mouseClick(control(view, "video.playPause"))
            view.player.seek(data.time)
            compare(control(view, "video.elapsed").text, data.elapsed)
            compare(control(view, "video.remaining").text, data.remaining)
        }

        function test_muteTogglesTheSound() {
            const view = playingView()
            const button = control(view, "video.mute")
            compare(view.player.muted, false)
            compare(button.icon.name, "audio-volume-high-symbolic")
            mouseClick(button)
            compare(view.player.muted, true)
            compare(fixture.soundMuted(view.player), true)
            compare(button.icon.name, "audio-volume-muted-symbolic")
            mouseClick(button)
            compare(view.player.muted, false)
            compare(fixture.soundMuted(view.player), false)
        }

        function test_aTapOnThePictureShowsOrHidesTheControls() {
            const view = playingView()
            const bar = control(view, "video.controls")
            const button = control(view, "video.playPause")
            const buttonAt = button.mapToItem(view, button.width / 2, button.height / 2)
            mouseClick(view, view.width / 2, 40)
            compare(view.controlsShown, false)
            tryCompare(bar, "visible", false)
            // Hidden controls take no touches: the tap where the button was shows them.
            mouseClick(view, buttonAt.x, buttonAt.y)
            compare(view.controlsShown, true)
            compare(view.player.rate, 1)
            // A touch on the bar between its controls leaves them shown, also while they fade in.
            mouseClick(bar, 2, 2)
            compare(view.controlsShown, true)
        }

        function test_controlsHide3sAfterTheLastTouchWhilePlaying() {
            const view = playingView()
            wait(2500)
            compare(view.controlsShown, true)
            tryCompare(view, "controlsShown", false, 1500)
            // Paused, they stay.
            mouseClick(view, view.width / 2, 40)
            mouseClick(control(view, "video.playPause"))
            compare(view.player.rate, 0)
            wait(3500)
            compare(view.controlsShown, true)
        }
    }

    Component {
        id: signalSpyComponent
        SignalSpy {}
    }
}

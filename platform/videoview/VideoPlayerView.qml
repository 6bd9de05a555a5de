// A player's picture with the controls a platform video player shows: play/pause, a scrubber,
// elapsed and remaining time, and mute. The controls hide 3 s after the last touch while playing;
// a tap on the picture shows or hides them. Plays when it appears and pauses when it goes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform
import Quorvelstrand.Video

Item {
    id: root

    property PlayerHandle player: null
    property bool controlsShown: true
    readonly property bool playing: player !== null && player.rate > 0
    readonly property real duration: player ? player.duration : 0
    // While scrubbing, the scrubber's time; else the player's.
    readonly property real shownTime: scrubber.pressed ? scrubber.value
                                                       : (player ? player.currentTime : 0)
    readonly property int hideDelay: 3000
    readonly property int seekInterval: 100

    function play() {
        if (player)
            player.play()
        scheduleHide()
    }
    function pause() {
        if (player)
            player.pause()
        scheduleHide()
    }

    // "m:ss", the minutes unbounded.
    function formatTime(seconds) {
        const whole = Math.max(0, Math.floor(seconds))
        const s = whole % 60
        return Math.floor(whole / 60) + ":" + (s < 10 ? "0" : "") + s
    }
    // Elapsed and remaining whole seconds add up to the rounded duration.
    function elapsedSeconds(time, duration) {
        return Math.min(Math.floor(Math.max(0, time)), Math.round(duration))
    }
    function remainingSeconds(time, duration) {
        return Math.round(duration) - elapsedSeconds(time, duration)
    }

    // Every touch of the controls shows them and starts the countdown afresh.
    function touched() {
        controlsShown = true
        scheduleHide()
    }
    function scheduleHide() {
        if (controlsShown && playing && !scrubber.pressed)
            hideTimer.restart()
        else
            hideTimer.stop()
    }

    onPlayingChanged: scheduleHide()
    onControlsShownChanged: scheduleHide()
    onVisibleChanged: visible ? play() : pause()
    Component.onCompleted: if (visible) play()
    Component.onDestruction: pause()

    Timer {
        id: hideTimer
        interval: root.hideDelay
        onTriggered: if (root.playing && !scrubber.pressed) root.controlsShown = false
    }

    VideoSurface {
        id: surface
        objectName: "video.surface"
        anchors.fill: parent
        player: root.player
    }

    // Beneath the controls, which take their own touches.
    MouseArea {
        objectName: "video.tapArea"
        anchors.fill: parent
        onClicked: root.controlsShown = !root.controlsShown
    }

    Connections {
        target: root.player
        function onCurrentTimeChanged() {
            if (!scrubber.pressed)
                scrubber.value = root.player.currentTime
        }
    }

    Rectangle {
        id: bar
        objectName: "video.controls"
        anchors {
            left: parent.left
            right: parent.right
            bottom: parent.bottom
            margins: 8
        }
        height: 44
        radius: 12
        color: "#99000000"
        opacity: root.controlsShown ? 1 : 0
        // Usable from the start of the fade-in; fading out, they take no more touches.
        visible: root.controlsShown || opacity > 0
        enabled: root.controlsShown
        Behavior on opacity {
            NumberAnimation { duration: 200 }
        }

        // A touch between the controls counts as a touch of them, not of the picture.
        MouseArea {
            anchors.fill: parent
            onPressed: root.touched()
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 4

            ToolButton {
                id: playButton
                objectName: "video.playPause"
                icon.name: Theme.symbol(root.playing ? "pause.fill" : "play.fill")
                icon.color: "white"
                display: AbstractButton.IconOnly
                text: root.playing ? "pause" : "play"
                onClicked: {
                    root.playing ? root.pause() : root.play()
                    root.touched()
                }
            }
            Label {
                id: elapsedLabel
                objectName: "video.elapsed"
                text: root.formatTime(root.elapsedSeconds(root.shownTime, root.duration))
                color: "white"
                font.pixelSize: Theme.footnoteSize
                horizontalAlignment: Text.AlignRight
                Layout.minimumWidth: 36
            }
            Slider {
                id: scrubber
                objectName: "video.scrubber"
                Layout.fillWidth: true
                from: 0
                to: root.duration > 0 ? root.duration : 1
                stepSize: 0
                enabled: root.player !== null && root.duration > 0

                property real resumeRate: 0
                property bool seekPending: false

                function seekNow() {
                    seekPending = false
                    if (root.player)
                        root.player.seek(value)
                }

                onPressedChanged: {
                    if (pressed) {
                        resumeRate = root.player ? root.player.rate : 0
                        if (root.player)
                            root.player.pause()
                    } else {
                        seekThrottle.stop()
                        seekNow()
                        if (resumeRate > 0 && root.player)
                            root.player.play()
                    }
                    root.touched()
                }
                onMoved: {
                    seekPending = true
                    if (!seekThrottle.running) {
                        seekNow()
                        seekThrottle.start()
                    }
                }

                Timer {
                    id: seekThrottle
                    interval: root.seekInterval
                    onTriggered: {
                        if (scrubber.seekPending) {
                            scrubber.seekNow()
                            start()
                        }
                    }
                }
            }
            Label {
                id: remainingLabel
                objectName: "video.remaining"
                text: "-" + root.formatTime(root.remainingSeconds(root.shownTime, root.duration))
                color: "white"
                font.pixelSize: Theme.footnoteSize
                Layout.minimumWidth: 40
            }
            ToolButton {
                id: muteButton
                objectName: "video.mute"
                readonly property bool muted: root.player !== null && root.player.muted
                icon.name: Theme.symbol(muted ? "speaker.slash.fill" : "speaker.wave.2.fill")
                icon.color: "white"
                display: AbstractButton.IconOnly
                text: muted ? "unmute" : "mute"
                onClicked: {
                    if (root.player)
                        root.player.muted = !root.player.muted
                    root.touched()
                }
            }
        }
    }
}

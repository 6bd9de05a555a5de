// The screen on which one video is edited: the looped preview with the hiding applied, the subject,
// the inverted-area switch, the filter section and the container; Save exports and saves, a
// progress overlay follows the export and a share card follows a save.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Video
import Quorvelstrand.Views

Page {
    id: page
    objectName: "edit.page"
    property string videoUrl
    // The progress-overlay coordinator handed down from the root.
    property HudCoordinator hud: null
    // Pushed from the home screen, the bar carries the way back.
    property bool showsBack: false
    signal back()
    readonly property EditScreen screen: editScreen
    readonly property var vm: editScreen.vm

    EditScreen { id: editScreen }

    function appear() { editScreen.loadVideo(page.videoUrl) }
    Component.onCompleted: appear()

    // Every change of the export's progress updates, shows or dismisses the overlay.
    Connections {
        target: page.vm
        function onVideoProgressChanged() { editScreen.updateProgressHud(page.hud) }
    }

    header: NavBar {
        showsBack: page.showsBack
        onBack: page.back()
        trailing: ToolButton {
            objectName: "edit.save"
            icon.name: Theme.symbol("square.and.arrow.down")
            icon.color: Theme.accent
            text: Strings.text("Save")
            display: AbstractButton.TextBesideIcon
            font.pixelSize: Theme.bodySize
            palette.buttonText: Theme.accent
            onClicked: editScreen.exportVideo()
        }
    }

    background: Rectangle { color: Theme.background }

    LoadingView {
        id: loading
        anchors.fill: parent
        title: Strings.text("Processing")
        isShowing: page.vm.isConverting

        ColumnLayout {
            id: column
            anchors.fill: parent
            spacing: 4

            VideoPlayerView {
                id: playerView
                objectName: "edit.player"
                player: editScreen.player
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: 80
            }

            ColumnLayout {
                objectName: "edit.targetPicker"
                Layout.fillWidth: true
                Layout.leftMargin: Theme.defaultPadding
                Layout.rightMargin: Theme.defaultPadding
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: Strings.text("Subject")
                        font.pixelSize: Theme.bodySize
                        color: Theme.primary
                    }
                    Item { Layout.fillWidth: true }
                }
                Repeater {
                    model: [[0, 1, 2, 3], [4, 5, 6]]
                    delegate: RowLayout {
                        required property var modelData
                        Layout.alignment: Qt.AlignHCenter
                        spacing: Theme.defaultSpacing
                        Repeater {
                            model: parent.modelData
                            delegate: SubjectButton {
                                required property int modelData
                                objectName: "edit.subject." + modelData
                                text: editScreen.targetTitle(modelData)
                                selected: page.vm.selectedTargetType === modelData
                                onClicked: editScreen.selectTarget(modelData)
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: Theme.defaultPadding
                Layout.rightMargin: Theme.defaultPadding
                Layout.topMargin: 4
                Label {
                    Layout.fillWidth: true
                    text: Strings.text("InvertArea")
                    font.pixelSize: Theme.bodySize
                    color: Theme.primary
                    opacity: invertSwitch.enabled ? 1 : 0.4
                    elide: Text.ElideRight
                }
                IosSwitch {
                    id: invertSwitch
                    objectName: "edit.invertSwitch"
                    checked: page.vm.isInvertArea
                    enabled: page.vm.selectedTargetType !== 6
                    onToggled: page.vm.isInvertArea = checked
                }
            }

            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            FilterSection { screen: editScreen; Layout.fillWidth: true }

            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            ColumnLayout {
                objectName: "edit.fileTypeSection"
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                spacing: 8
                SectionHeader { key: "FileType"; Layout.fillWidth: true }
                SegmentedPicker {
                    objectName: "edit.fileType"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.defaultPadding
                    Layout.rightMargin: Theme.defaultPadding
                    options: [{ text: Strings.text("MOV"), tag: 0 },
                              { text: Strings.text("MP4"), tag: 1 }]
                    selection: page.vm.fileType
                    onActivated: (tag) => page.vm.fileType = tag
                }
            }
        }

        // The share layer: over the editor, under the navigation bar, which stays usable.
        Item {
            id: shareLayer
            objectName: "share.layer"
            anchors.fill: parent
            opacity: page.vm.isShowShare ? 1 : 0
            // A transparent layer would still take touches.
            visible: opacity > 0
            Behavior on opacity {
                NumberAnimation { duration: 350; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 1, 1, 1, 1] }
            }
            Rectangle {
                objectName: "share.dim"
                anchors.fill: parent
                color: "black"
                opacity: 0.7
                TapHandler { onTapped: page.vm.isShowShare = !page.vm.isShowShare }
            }
            Loader {
                id: cardLoader
                objectName: "share.cardLoader"
                active: editScreen.exportedVideoUrl !== "" && page.vm.isShowShare
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: Theme.defaultPadding
                anchors.rightMargin: Theme.defaultPadding
                anchors.verticalCenter: parent.verticalCenter
                height: 300
                sourceComponent: ShareView {
                    objectName: "share.card"
                    videoUrl: editScreen.exportedVideoUrl
                    startScale: 0.01
                    onShareVideo: Ui.shareFile(editScreen.shareablePath)
                    onShareApp: Ui.shareText(editScreen.appRecommendation)
                }
            }
        }
    }

    // One alert per holder: shown while the view model holds one, emptied on dismissal.
    AlertDialog { holder: editScreen }
}

// The photo picker: a bottom sheet with the library's videos (or images) as a grid of square
// thumbnails, newest first. One tap finishes the pick with that item; Cancel finishes with none.
// The sheet does not close itself: whoever handles finishedPicking dismisses it, as the
// coordinator does first thing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform
import Quorvelstrand.Photos

PresentedPopup {
    id: sheet

    // "videos" or "images".
    property string filter: "videos"
    // The folder shown; empty = the default library (QV_PICKER_LIBRARY, else Videos / Pictures).
    property string libraryPath: ""
    readonly property alias library: libraryModel

    // The chosen items as picker results (a list of one), or an empty list when cancelled.
    signal finishedPicking(var results)

    presentationName: "PhotoPicker"
    parent: Overlay.overlay
    modal: true
    // Escape closes it as a swipe down does: no pick, and finishedPicking is not emitted.
    closePolicy: Popup.CloseOnEscape
    x: 0
    y: parent ? parent.height - height : 0
    width: parent ? parent.width : 390
    height: parent ? parent.height - 44 : 800
    padding: 0

    onAboutToShow: libraryModel.reload()

    background: Rectangle {
        color: Theme.background
        radius: 10
        // The bottom corners fall below the window: only the top ones show rounded.
        height: parent.height + 10
    }

    PhotoLibraryModel {
        id: libraryModel
        filter: sheet.filter
        rootPath: sheet.libraryPath
    }

    contentItem: ColumnLayout {
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            Button {
                objectName: "photoPicker.cancel"
                anchors.left: parent.left
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                flat: true
                text: qsTranslate("QPlatformTheme", "Cancel")
                palette.buttonText: Theme.accent
                font.pixelSize: Theme.bodySize
                onClicked: sheet.finishedPicking([])
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "photoPicker.empty"
                anchors.centerIn: parent
                visible: libraryModel.count === 0 && !libraryModel.loading
                text: Strings.text(sheet.filter === "images" ? "NoPhotos" : "NoVideos")
                color: Theme.secondary
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
            }

            GridView {
                id: grid
                objectName: "photoPicker.grid"
                anchors.fill: parent
                clip: true
                model: libraryModel
                cellWidth: Math.floor(width / 3)
                cellHeight: cellWidth
                boundsBehavior: Flickable.StopAtBounds

                delegate: Item {
                    id: cell
                    required property int index
                    required property string thumbnail
                    required property string durationText
                    objectName: "photoPicker.cell." + index
                    width: grid.cellWidth
                    height: grid.cellHeight

                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: 1
                        color: Theme.gray5
                        clip: true
                        Image {
                            objectName: "photoPicker.thumbnail"
                            anchors.fill: parent
                            asynchronous: true
                            fillMode: Image.PreserveAspectCrop
                            sourceSize: Qt.size(256, 256)
                            source: cell.thumbnail
                        }
                        Text {
                            objectName: "photoPicker.duration"
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 4
                            visible: text.length > 0
                            text: cell.durationText
                            color: "white"
                            style: Text.Raised
                            styleColor: "#80000000"
                            font.pixelSize: Theme.footnoteSize
                            font.weight: Font.DemiBold
                        }
                    }
                    TapHandler {
                        onTapped: sheet.finishedPicking([libraryModel.resultAt(cell.index)])
                    }
                }
            }
        }
    }
}

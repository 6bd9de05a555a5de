// The first screen and the root of the navigation: two ways to choose a video, which push the edit
// screen for it, the settings sheet and a recommendation of the application to share. Each time it
// comes on screen with no edit screen pushed, it empties the work folder.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Photos
import Quorvelstrand.Views

Item {
    id: home
    objectName: "home.view"

    // The progress-overlay coordinator handed down from the root.
    property HudCoordinator hud: null
    readonly property HomeScreen screen: homeScreen
    readonly property StackView navigation: stack
    // The settings screen shown in the sheet, made afresh for each showing.
    property Component settingsView: Component { SettingsView {} }

    HomeScreen { id: homeScreen }

    function goBack() {
        homeScreen.isShowingDetailView = false
        if (stack.depth > 1) stack.pop()
    }

    // A new video pushes the edit screen for it, made afresh with its own view model.
    Connections {
        target: homeScreen
        function onIsShowingDetailViewChanged() {
            if (homeScreen.isShowingDetailView && homeScreen.inputVideoUrl !== "" && stack.depth === 1)
                stack.push(editPage, {videoUrl: homeScreen.inputVideoUrl, hud: home.hud})
        }
    }

    StackView {
        id: stack
        objectName: "home.navigation"
        anchors.fill: parent
        initialItem: homePage
    }

    Shortcut {
        sequences: [StandardKey.Back]
        enabled: stack.depth > 1
        onActivated: home.goBack()
    }

    Component {
        id: editPage
        EditView {
            showsBack: true
            onBack: home.goBack()
        }
    }

    Component {
        id: homePage
    Page {
        objectName: "home.page"

        // Comes on screen: the initial item goes straight to active, a return passes activating.
        property bool onScreen: false
        StackView.onStatusChanged: {
            const status = StackView.status
            if (status === StackView.Inactive || status === StackView.Deactivating) {
                onScreen = false
            } else if (!onScreen) {
                onScreen = true
                homeScreen.handleAppear()
            }
        }

        header: NavBar {}
        background: Rectangle { color: Theme.background }

        ColumnLayout {
            anchors.fill: parent
            spacing: Theme.defaultSpacing

            Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }

            ColumnLayout {
                objectName: "home.videoSection"
                Layout.fillWidth: true
                spacing: 16

                Item { Layout.preferredHeight: 8 }
                Label {
                    objectName: "home.videoHeading"
                    Layout.alignment: Qt.AlignHCenter
                    text: Strings.text("Video")
                    font.pixelSize: Theme.headlineSize
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                PillButton {
                    objectName: "home.selectFromLibrary"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.defaultPadding
                    Layout.rightMargin: Theme.defaultPadding
                    fill: Theme.blue
                    bold: true
                    symbol: "film"
                    text: Strings.text("SelectFromLibrary")
                    onClicked: homeScreen.selectFromLibrary()
                }
                PillButton {
                    objectName: "home.selectFromFiles"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.defaultPadding
                    Layout.rightMargin: Theme.defaultPadding
                    fill: Theme.blue
                    bold: true
                    symbol: "folder"
                    text: Strings.text("SelectFromFiles")
                    onClicked: homeScreen.selectFromFiles()
                }
            }

            Item { Layout.fillHeight: true; Layout.minimumHeight: 8 }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.separator
            }

            ColumnLayout {
                objectName: "home.bottomButtons"
                Layout.fillWidth: true
                spacing: 16

                PillButton {
                    objectName: "home.settings"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.defaultPadding
                    Layout.rightMargin: Theme.defaultPadding
                    fill: Theme.indigo
                    symbol: "gearshape"
                    text: Strings.text("Settings")
                    onClicked: homeScreen.openSettings()
                }
                PillButton {
                    objectName: "home.shareToFriends"
                    Layout.fillWidth: true
                    Layout.leftMargin: Theme.defaultPadding
                    Layout.rightMargin: Theme.defaultPadding
                    fill: Theme.indigo
                    symbol: "square.and.arrow.up"
                    text: Strings.text("ShareToFriends")
                    onClicked: homeScreen.shareApp()
                }
            }

            Item { Layout.preferredHeight: 16 }
        }
    }
    }

    // The settings sheet: built afresh for each showing.
    Drawer {
        id: settingsSheet
        objectName: "home.settingsSheet"
        edge: Qt.BottomEdge
        width: home.width
        height: home.height - 44
        modal: true
        Overlay.modal: Rectangle { color: "#66000000" }
        background: Rectangle { radius: 10; color: Theme.background; height: parent.height + 10 }
        onAboutToShow: Ui.willPresent(settingsSheet, "SettingsView")
        onClosed: {
            Ui.didDismiss(settingsSheet)
            homeScreen.vm.showSettings = false
        }
        Loader {
            anchors.fill: parent
            active: settingsSheet.visible && home.settingsView !== null
            sourceComponent: home.settingsView
        }
    }
    Connections {
        target: homeScreen.vm
        function onShowSettingsChanged() {
            if (homeScreen.vm.showSettings) settingsSheet.open()
            else settingsSheet.close()
        }
    }

    // The two pickers: each showing hands its result to that showing's coordinator.
    PhotoPickerSheet {
        id: videoPicker
        objectName: "home.videoPicker"
        filter: "videos"
        onFinishedPicking: (results) => homeScreen.finishVideoPicking(results)
        onClosed: homeScreen.showingVideoPicker = false
    }
    DocumentPickerDialog {
        id: documentPicker
        objectName: "home.documentPicker"
        contentType: "public.movie"
        onPickedDocuments: (urls) => homeScreen.pickDocuments(urls)
        onClosed: homeScreen.showingDocumentPicker = false
    }
    Connections {
        target: homeScreen
        function onShowingVideoPickerChanged() {
            if (homeScreen.showingVideoPicker) videoPicker.open()
            else videoPicker.close()
        }
        function onShowingDocumentPickerChanged() {
            if (homeScreen.showingDocumentPicker) documentPicker.open()
        }
    }

    AlertDialog { holder: homeScreen }
}

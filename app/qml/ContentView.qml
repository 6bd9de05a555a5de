// The application's one window: the home screen, and every screen it pushes, inside the
// progress-overlay presenter, with the host of what C++ presents (share sheets, advertisements,
// the consent form, the review prompt).
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform
import Quorvelstrand.Hud
import Quorvelstrand.Views

ApplicationWindow {
    id: window
    objectName: "window"
    width: 390
    height: 844
    minimumWidth: 320
    minimumHeight: 568
    visible: true
    title: Strings.text("AppName")

    readonly property HomeView home: homeView

    HudPresenter {
        id: presenter
        anchors.fill: parent
        HomeView {
            id: homeView
            anchors.fill: parent
            hud: presenter.coordinator
        }
    }

    PresentationHost { anchors.fill: parent }

    Component.onCompleted: Ui.attachWindow(window)
}

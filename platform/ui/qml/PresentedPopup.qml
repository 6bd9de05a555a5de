// A popup that stands for a presentation: it enters the application model's presented chain when it
// opens and leaves it when it closes, so that C++ finds the top view controller where the user sees it.
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform

Popup {
    id: popup

    property string presentationName
    // Set when the popup shows a presentation that C++ started (Ui.presentationRequested).
    property int presentationId: 0

    Overlay.modal: Rectangle { color: "#66000000" }

    onAboutToShow: Ui.willPresent(popup, presentationName, presentationId)
    onClosed: Ui.didDismiss(popup)
}

// Opens the popup for each presentation that C++ starts (share sheets, full-screen advertisements,
// the consent form) and the review prompt. The root puts one inside its window; other names are
// left to other hosts.
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform

Item {
    id: host

    // The popups this host has open (tests and logs).
    property var openPopups: []

    readonly property var components: ({
        "ShareSheet": shareSheet,
        "InterstitialAd": adView,
        "AppOpenAd": adView,
        "ConsentForm": consentForm
    })

    function track(popup) {
        openPopups = openPopups.concat([popup])
        popup.closed.connect(function () {
            openPopups = openPopups.filter(function (p) { return p !== popup })
            popup.destroy()
        })
        popup.open()
    }

    Connections {
        target: Ui
        function onPresentationRequested(presentation) {
            const component = host.components[presentation.name]
            if (!component) return
            const properties = {presentationId: presentation.id, presentationName: presentation.name}
            if (presentation.item !== undefined) properties.item = presentation.item
            if (presentation.actions !== undefined) properties.actions = presentation.actions
            host.track(component.createObject(host, properties))
        }
        function onReviewPromptRequested() {
            host.track(reviewPrompt.createObject(host))
        }
    }

    Component { id: shareSheet; ShareSheet {} }
    Component { id: adView; AdView {} }
    Component { id: consentForm; ConsentForm {} }
    Component { id: reviewPrompt; ReviewPrompt {} }
}

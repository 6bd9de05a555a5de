// The advertising consent dialog: personalised or non-personalised advertisements. Either button
// stores the answer, then closes the dialog, which ends the form's presentation.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

PresentedPopup {
    id: form
    objectName: "consent.form"

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: Math.min(320, parent ? parent.width - 40 : 320)
    modal: true
    // Only an answer closes it.
    closePolicy: Popup.NoAutoClose
    padding: 0

    function choose(personalizedAds) {
        Consent.answer(personalizedAds)
        form.close()
    }

    background: Rectangle {
        radius: 14
        color: "#F7F7F7"
    }

    contentItem: ColumnLayout {
        spacing: 0

        Label {
            objectName: "consent.title"
            Layout.fillWidth: true
            Layout.topMargin: 20
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: Ui.localized("ConsentTitle")
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "consent.message"
            Layout.fillWidth: true
            Layout.topMargin: 6
            Layout.bottomMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: Ui.localized("ConsentMessage").arg(Ui.localized("AppName"))
            font.pixelSize: Theme.footnoteSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        Button {
            objectName: "consent.personalized"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            flat: true
            text: Ui.localized("ConsentPersonalized")
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            palette.buttonText: Theme.accent
            onClicked: form.choose(true)
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        Button {
            objectName: "consent.nonPersonalized"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            Layout.bottomMargin: 4
            flat: true
            text: Ui.localized("ConsentNonPersonalized")
            font.pixelSize: Theme.bodySize
            palette.buttonText: Theme.accent
            onClicked: form.choose(false)
        }
    }
}

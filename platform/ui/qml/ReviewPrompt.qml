// The store-review prompt: a small card at the top with five stars, "Not Now" and "Submit" (which
// opens the review page). It stands for a system prompt, so it takes no place among presentations.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

Popup {
    id: prompt
    objectName: "review.prompt"

    property int rating: 0

    parent: Overlay.overlay
    x: parent ? (parent.width - width) / 2 : 0
    y: 12
    width: Math.min(300, parent ? parent.width - 32 : 300)
    modal: false
    closePolicy: Popup.CloseOnEscape
    padding: 0

    background: Rectangle {
        radius: 14
        color: "#F8F8F8"
        border.width: 1
        border.color: Theme.gray4
    }

    contentItem: ColumnLayout {
        spacing: 0

        Label {
            objectName: "review.title"
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: Ui.localized("ReviewPromptTitle").arg(Ui.localized("AppName"))
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: Ui.localized("ReviewPromptMessage")
            font.pixelSize: Theme.footnoteSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 8
            Layout.bottomMargin: 12
            spacing: 4
            Repeater {
                model: 5
                ToolButton {
                    required property int index
                    objectName: "review.star." + (index + 1)
                    icon.name: index < prompt.rating ? "starred-symbolic" : "non-starred-symbolic"
                    icon.color: Theme.accent
                    icon.width: 28
                    icon.height: 28
                    onClicked: prompt.rating = index + 1
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Button {
                objectName: "review.notNow"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                text: Ui.localized("NotNow")
                font.pixelSize: Theme.bodySize
                palette.buttonText: Theme.accent
                onClicked: prompt.close()
            }
            Rectangle {
                Layout.fillHeight: true
                implicitWidth: 1
                color: Theme.separator
            }
            Button {
                objectName: "review.submit"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                flat: true
                enabled: prompt.rating > 0
                text: Ui.localized("Submit")
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                palette.buttonText: Theme.accent
                onClicked: {
                    Ui.openReviewPage()
                    prompt.close()
                }
            }
        }
    }
}

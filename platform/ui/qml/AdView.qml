// A full-screen test advertisement with a close button. Closing it dismisses its controller, which
// tells the advertisement's full-screen-content delegate.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

PresentedPopup {
    id: ad
    objectName: "ad.view"

    parent: Overlay.overlay
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    background: Rectangle { color: "#1C1C1E" }

    contentItem: Item {
        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width - 48
            spacing: 12

            Label {
                objectName: "ad.badge"
                Layout.alignment: Qt.AlignHCenter
                text: Ui.localized("TestAd")
                color: "#1C1C1E"
                font.pixelSize: Theme.footnoteSize
                font.weight: Font.DemiBold
                leftPadding: 8
                rightPadding: 8
                topPadding: 2
                bottomPadding: 2
                background: Rectangle { radius: 4; color: "#FFD60A" }
            }
            Label {
                objectName: "ad.title"
                Layout.fillWidth: true
                text: Ui.localized("AppName")
                color: "white"
                font.pixelSize: 28
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            Label {
                Layout.fillWidth: true
                text: Ui.localized("TestAdMessage")
                color: "#EBEBF5"
                font.pixelSize: Theme.bodySize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        RoundButton {
            objectName: "ad.close"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 16
            width: 36
            height: 36
            icon.name: Theme.symbol("xmark")
            icon.color: "white"
            Accessible.name: Ui.localized("Close")
            background: Rectangle { radius: 18; color: "#66FFFFFF" }
            onClicked: ad.close()
        }
    }
}

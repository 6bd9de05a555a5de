// The card shown after a save: a check mark that grows in beside the heading, and two buttons that
// open the share sheet, one with the saved video and one with a text recommending the application.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvelstrand.Platform

Rectangle {
    id: card
    property string videoUrl
    property real startScale: 0.01
    property real iconScale: startScale
    signal shareVideo()
    signal shareApp()

    // Each time the card comes on screen afresh: from the start scale, without animation, then
    // to 1.2 through the check mark's delayed spring.
    function restart() {
        iconBehavior.enabled = false
        iconScale = startScale
        iconBehavior.enabled = true
        iconScale = 1.2
    }
    Component.onCompleted: iconScale = 1.2

    color: "white"
    radius: 20

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.defaultSpacing

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: card.width - 2 * Theme.defaultPadding
            spacing: Theme.defaultSpacing
            IconImage {
                objectName: "share.checkmark"
                name: Theme.symbol("checkmark.circle.fill")
                color: Theme.green
                sourceSize: Qt.size(22, 22)
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                scale: card.iconScale
                transformOrigin: Item.Center
            }
            Label {
                Layout.fillWidth: true
                text: Strings.text("CompletedToSave")
                color: "black"
                font.pixelSize: Theme.headlineSize
                font.weight: Font.DemiBold
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Theme.headlineSize / 2
                elide: Text.ElideRight
            }
        }
        Item { Layout.preferredHeight: 16 }
        PillButton {
            objectName: "share.video"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.defaultPadding
            Layout.rightMargin: Theme.defaultPadding
            text: Strings.text("Share")
            fill: Theme.blue
            bold: true
            onClicked: card.shareVideo()
        }
        Item { Layout.preferredHeight: 16 }
        PillButton {
            objectName: "share.app"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.defaultPadding
            Layout.rightMargin: Theme.defaultPadding
            text: Strings.text("ShareToFriends")
            fill: Theme.indigo
            onClicked: card.shareApp()
        }
        Item { Layout.preferredHeight: 16 }
    }

    Behavior on iconScale {
        id: iconBehavior
        SequentialAnimation {
            PauseAnimation { duration: 500 }
            // A critically damped spring of response 0.5 s, in the engine's 16 ms steps.
            SpringAnimation { spring: 2.53; damping: 0.40; epsilon: 0.001 }
        }
    }
}

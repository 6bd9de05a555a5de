// The navigation bar of a screen: an optional back button, an inline title and a trailing item.
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform

Rectangle {
    id: bar
    property string title
    property bool showsBack: false
    property alias trailing: trailingHolder.data
    signal back()

    implicitHeight: 44
    color: Theme.background
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator }

    ToolButton {
        objectName: "nav.back"
        visible: bar.showsBack
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        icon.name: Theme.symbol("chevron.left")
        icon.color: Theme.accent
        text: Strings.text("Back")
        display: AbstractButton.TextBesideIcon
        palette.buttonText: Theme.accent
        font.pixelSize: Theme.bodySize
        onClicked: bar.back()
    }
    Label {
        anchors.centerIn: parent
        text: bar.title
        font.pixelSize: Theme.headlineSize
        font.weight: Font.DemiBold
    }
    Row {
        id: trailingHolder
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
    }
}

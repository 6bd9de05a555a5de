// Wraps content; while `isShowing`, blurs it and shows a centred card with a spinner and a title.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Quorvelstrand.Platform

Item {
    id: root
    property string title
    property bool isShowing
    default property alias content: holder.data

    Item {
        id: holder
        objectName: "loading.content"
        anchors.fill: parent
        // A layered item with an effect draws nothing on the software renderer, so blur only
        // where the scene graph can.
        layer.enabled: root.isShowing && GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: GaussianBlur { radius: 8; samples: 17; deviation: 3; transparentBorder: true }
    }

    Rectangle {
        id: card
        objectName: "loading.card"
        anchors.centerIn: parent
        width: root.width * 0.5
        height: root.height / 5
        radius: 20
        color: Theme.secondaryInverted
        opacity: root.isShowing ? 1 : 0
        visible: opacity > 0

        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width - 16
            spacing: Theme.defaultSpacing
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: root.isShowing
                implicitWidth: 36
                implicitHeight: 36
            }
            Label {
                objectName: "loading.title"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: parent.width
                text: root.title
                color: Theme.primary
                font.pixelSize: Theme.bodySize
                elide: Text.ElideRight
                horizontalAlignment: Text.AlignHCenter
            }
        }
    }
}

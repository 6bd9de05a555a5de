// A row of the other-applications list: the application's 40 px picture in its own colours, its
// description and a disclosure mark. A missing picture leaves a grey tile in its place.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

AbstractButton {
    id: row

    property int rawValue: 0
    property url image
    property string appDescription
    property bool separatorAbove: false

    Layout.fillWidth: true
    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.defaultPadding
    rightPadding: Theme.defaultPadding
    topPadding: 8
    bottomPadding: 8

    background: Rectangle {
        color: row.down ? Theme.gray5 : "transparent"
        Rectangle {
            visible: row.separatorAbove
            x: row.leftPadding
            width: parent.width - x
            height: 1
            color: Theme.separator
        }
    }

    contentItem: RowLayout {
        spacing: Theme.defaultSpacing

        Item {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignVCenter
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Theme.gray5
                visible: picture.status !== Image.Ready
            }
            Image {
                id: picture
                objectName: "settings.moreApp.image"
                anchors.fill: parent
                source: row.image
                sourceSize: Qt.size(80, 80)
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }
        Item { Layout.preferredWidth: 16 }
        Label {
            objectName: "settings.moreApp.description"
            Layout.fillWidth: true
            text: row.appDescription
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }
        DisclosureMark {}
    }
}

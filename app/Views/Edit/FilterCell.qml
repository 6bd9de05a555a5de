// One filter: its preview (once rendered) with a blue frame when chosen, and its name below.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

AbstractButton {
    id: cell
    property string previewSource
    property bool selected: false
    readonly property bool hasPreview: previewSource !== ""

    width: 54
    height: 68
    opacity: down ? 0.6 : 1

    contentItem: Item {
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 2
            Image {
                objectName: "preview"
                visible: cell.hasPreview
                source: cell.previewSource
                Layout.preferredWidth: 50
                Layout.preferredHeight: 50
                Layout.alignment: Qt.AlignHCenter
                fillMode: Image.Stretch
                sourceSize: Qt.size(100, 100)
                smooth: true
                Rectangle {
                    objectName: "frame"
                    anchors.fill: parent
                    color: "transparent"
                    radius: 4
                    border.width: 4
                    border.color: cell.selected ? "blue" : "transparent"
                }
            }
            Label {
                objectName: "name"
                text: cell.text
                Layout.preferredWidth: 50
                Layout.preferredHeight: 16
                Layout.alignment: Qt.AlignHCenter
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                font.pixelSize: Theme.footnoteSize
                color: Theme.primary
                maximumLineCount: 1
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Theme.footnoteSize / 2
                elide: Text.ElideRight
            }
        }
    }
}

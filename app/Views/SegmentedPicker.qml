// Options side by side, one of them chosen; the chosen segment is raised in white.
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform

Rectangle {
    id: picker
    property var options: []   // [{ text, tag }]
    property var selection
    signal activated(var tag)

    implicitHeight: 32
    radius: 8
    color: Theme.gray5

    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: picker.options
            delegate: AbstractButton {
                required property var modelData
                required property int index
                objectName: "segment." + modelData.tag
                width: (picker.width - 4) / picker.options.length
                height: picker.height - 4
                checked: picker.selection === modelData.tag
                onClicked: picker.activated(modelData.tag)
                background: Rectangle {
                    radius: 7
                    color: parent.checked ? "white" : "transparent"
                    border.width: parent.checked ? 0.5 : 0
                    border.color: Theme.gray4
                }
                contentItem: Label {
                    text: parent.modelData.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Theme.footnoteSize
                    font.weight: parent.checked ? Font.DemiBold : Font.Normal
                    color: Theme.primary
                    elide: Text.ElideRight
                }
            }
        }
    }
}

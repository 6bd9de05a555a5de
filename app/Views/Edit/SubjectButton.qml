// One subject to hide: a rounded label, filled with the accent colour when chosen.
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform

AbstractButton {
    id: button
    property bool selected: false

    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    implicitWidth: Math.max(60, label.implicitWidth + leftPadding + rightPadding)
    implicitHeight: label.implicitHeight + topPadding + bottomPadding

    contentItem: Label {
        id: label
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.subjectSize
        font.weight: Font.Medium
        color: button.selected ? "white" : Theme.primary
    }
    background: Rectangle {
        radius: 10
        color: button.selected ? Theme.accent : Theme.gray6
        border.width: 1
        border.color: button.selected ? "transparent" : Theme.gray4
        opacity: button.down ? 0.6 : 1
    }
}

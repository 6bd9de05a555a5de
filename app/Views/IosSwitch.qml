// A switch drawn as the platform draws it: a 51 x 31 track, green when on.
import QtQuick
import QtQuick.Controls
import Quorvelstrand.Platform

Switch {
    id: control
    padding: 0
    implicitWidth: 51
    implicitHeight: 31
    indicator: Rectangle {
        implicitWidth: 51
        implicitHeight: 31
        x: control.leftPadding
        y: parent.height / 2 - height / 2
        radius: height / 2
        color: control.checked ? Theme.green : Theme.gray5
        opacity: control.enabled ? 1 : 0.5
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: 27
            height: 27
            radius: height / 2
            color: "white"
            border.width: 0.5
            border.color: Theme.gray4
            Behavior on x { NumberAnimation { duration: 150 } }
        }
    }
    contentItem: Item {}
}

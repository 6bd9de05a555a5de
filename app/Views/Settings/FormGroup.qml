// One section of a grouped form: its rows on a rounded white card, inset from the sides.
import QtQuick
import QtQuick.Layouts
import Quorvelstrand.Platform

Rectangle {
    default property alias rows: column.data

    Layout.fillWidth: true
    Layout.leftMargin: 20
    Layout.rightMargin: 20
    implicitHeight: column.implicitHeight
    radius: 10
    color: Theme.background

    ColumnLayout {
        id: column
        width: parent.width
        spacing: 0
    }
}

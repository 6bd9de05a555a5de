// A row of the settings form: a tinted 24 px icon, the title and a disclosure mark. Tapping it runs
// the row's action.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvelstrand.Platform

AbstractButton {
    id: row

    property string symbol
    property color tint: Theme.primary
    property string titleKey
    // A hairline above the row, for every row of a group but the first.
    property bool separatorAbove: false

    Layout.fillWidth: true
    implicitHeight: Math.max(44, implicitContentHeight + topPadding + bottomPadding)
    leftPadding: Theme.defaultPadding
    rightPadding: Theme.defaultPadding
    topPadding: 10
    bottomPadding: 10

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

        IconImage {
            objectName: "settings.row.icon"
            name: Theme.symbol(row.symbol)
            color: row.tint
            sourceSize: Qt.size(24, 24)
            fillMode: Image.PreserveAspectFit
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignVCenter
        }
        Item { Layout.preferredWidth: 16 }
        Label {
            objectName: "settings.row.title"
            Layout.fillWidth: true
            text: Strings.text(row.titleKey)
            color: Theme.primary
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
        }
        DisclosureMark {}
    }
}

// A wide button with a pill-shaped coloured background and white text beside a symbol.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvelstrand.Platform

AbstractButton {
    id: button
    property color fill
    property bool bold: false
    property string symbol: "square.and.arrow.up"
    property int symbolSize: 20

    implicitHeight: Math.max(label.implicitHeight, 20) + 2 * Theme.defaultPadding
    background: Rectangle {
        radius: height / 2
        color: button.fill
        opacity: button.down ? 0.7 : 1
    }
    contentItem: Item {
        RowLayout {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 2 * Theme.defaultPadding)
            spacing: Theme.defaultSpacing
            IconImage {
                name: Theme.symbol(button.symbol)
                color: "white"
                sourceSize: Qt.size(button.symbolSize, button.symbolSize)
                Layout.preferredWidth: button.symbolSize
                Layout.preferredHeight: button.symbolSize
            }
            Label {
                id: label
                Layout.fillWidth: true
                text: button.text
                color: "white"
                font.pixelSize: Theme.bodySize
                font.weight: button.bold ? Font.DemiBold : Font.Normal
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: Math.ceil(Theme.bodySize / 2)
                elide: Text.ElideRight
            }
        }
    }
}

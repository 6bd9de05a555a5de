// A section's title at the leading edge, inset by the default padding.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvelstrand.Platform

RowLayout {
    property string key
    spacing: Theme.defaultSpacing
    Label {
        Layout.leftMargin: Theme.defaultPadding
        Layout.rightMargin: Theme.defaultPadding
        text: Strings.text(parent.key)
        color: Theme.primary
        font.pixelSize: Theme.bodySize
    }
    Item { Layout.fillWidth: true; Layout.minimumWidth: 8 }
}
